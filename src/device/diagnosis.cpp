/*
 * Finds, for each volume with a recognised device label, the device it forms with its partner, or
 * the reason it forms none. diagnoseVolumes first checks and reads each volume alone, and a
 * failure there leaves a reason and keeps the volume out of pairing. The readable ones go into two
 * maps, settings and data, which are then matched against each other by key. A last step rewrites
 * the reason of two lone volumes that differ in serial. The writers at the end take an empty
 * device as the sign that the reason is to be shown.
 */
#include "device/diagnosis.h"

#include <map>
#include <set>

#include "base/files.h"
#include "base/json_write.h"
#include "base/read.h"
#include "model/pid.h"
#include "model/version.h"

namespace kelvra {

namespace {

// The texts that end in a colon and a space are prefixes: the file system, error, PID, label,
// roots or versions are appended to them.
constexpr std::string_view textFloppyLetter = "диски A: и B: не проверяются";
constexpr std::string_view textNotRemovable = "диск не съёмный";
constexpr std::string_view textNotFAT = "файловая система не FAT: ";
constexpr std::string_view textNoSettings = "на диске нет SETTINGS.TXT";
constexpr std::string_view textSettingsTooLarge = "SETTINGS.TXT больше 65 536 байт";
constexpr std::string_view textSettingsUnreadable = "SETTINGS.TXT не читается: ";
constexpr std::string_view textSettingsInvalid =
    "в SETTINGS.TXT нет однозначных серийного номера и версии";
constexpr std::string_view textMarkersUnreadable = "не удаётся прочитать список файлов диска: ";
constexpr std::string_view textMarkersInvalid =
    "файлы-метки на диске не называют однозначно PID, серийный номер и версию";
constexpr std::string_view textOtherFamily = "PID относится к другому семейству приборов: ";
constexpr std::string_view textNoPartner = "нет второго диска прибора: ";
constexpr std::string_view textOtherSerial = "второй диск называет другой серийный номер: ";
constexpr std::string_view textSameSerial = "другой диск с тем же серийным номером: ";
constexpr std::string_view textOtherVersion = "диски называют разные версии: ";
constexpr std::string_view textNone = "Дисков приборов не найдено";
constexpr std::string_view textFormsDevice = "прибор ";

struct Candidate {
  // An index rather than a pointer, because the findings vector still grows while candidates are
  // collected and may move its elements.
  std::size_t index;
  device dev;
};

// Joins the roots of a list with commas, leaving out the volume the message is about. Given the
// list of the other side, which can't contain that volume, it names every root.
std::string rootsOf(const std::vector<Candidate>& list, const std::vector<VolumeFinding>& all,
                    std::size_t except) {
  std::string roots;
  for (const Candidate& c : list) {
    if (c.index == except) continue;
    roots += (roots.empty() ? "" : ", ") + all[c.index].seen.vol.root;
  }
  return roots;
}

}  // namespace

// Only the volume is filled in; the file system and the drive flags keep the defaults of
// LabelledVolume, and diagnoseVolumes judges those like any others.
std::vector<LabelledVolume> asLabelled(const std::vector<volume>& volumes) {
  std::vector<LabelledVolume> out;
  for (const volume& v : volumes) out.push_back({v});
  return out;
}

std::vector<VolumeFinding> diagnoseVolumes(const std::vector<LabelledVolume>& volumes) {
  std::vector<VolumeFinding> findings;
  // Readable volumes by pairing key, each side apart, as findDevices pairs them.
  std::map<std::string, std::vector<Candidate>> sets;
  std::map<std::string, std::vector<Candidate>> data;
  for (const LabelledVolume& seen : volumes) {
    const auto facts = deviceLabelFacts(seen.vol.label);
    // A volume with an unknown label gets no finding at all, so the result can be shorter than the
    // input and its indexes differ.
    if (!facts) continue;
    VolumeFinding& f = findings.emplace_back();
    f.seen = seen;
    f.settings = facts->settings;
    // The three checks on letter, drive type and file system come before any read, so a volume
    // they reject has no file opened here.
    if (seen.floppyLetter) {
      f.reason = textFloppyLetter;
      continue;
    }
    if (!seen.removable) {
      f.reason = textNotRemovable;
      continue;
    }
    if (seen.fileSystem != "FAT" && seen.fileSystem != "FAT32") {
      f.reason = std::string(textNotFAT) + seen.fileSystem;
      continue;
    }
    const std::size_t index = findings.size() - 1;
    if (facts->settings) {
      auto dev = readSettings(seen.vol.root);
      if (!dev) {
        // The path is looked up only after a failed read, to tell a missing file from an
        // unreadable one. If the lookup fails too, the read error decides the reason.
        const auto kind = lookupPath(rootFile(seen.vol.root, "SETTINGS.TXT"));
        if (kind && *kind == PathKind::missing) {
          f.reason = textNoSettings;
        } else if (is(dev.error(), errFileTooLarge)) {
          f.reason = textSettingsTooLarge;
        } else if (is(dev.error(), errSettingsIncomplete) || is(dev.error(), errSettingsSerials) ||
                   is(dev.error(), errSettingsVersions)) {
          f.reason = textSettingsInvalid;
        } else {
          f.reason = std::string(textSettingsUnreadable) + dev.error().message();
        }
        continue;
      }
      f.serial = dev->serial;
      f.version = dev->version;
      // The family's prefix is part of the key, so equal serials in different families neither
      // pair nor count as duplicates.
      sets[std::string(facts->keyPrefix) + dev->serial].push_back({index, *dev});
    } else {
      auto dev = readMarkers(seen.vol.root);
      if (!dev) {
        f.reason = is(dev.error(), errMarkersIncomplete) || is(dev.error(), errMarkersConflict)
                       ? std::string(textMarkersInvalid)
                       : std::string(textMarkersUnreadable) + dev.error().message();
        continue;
      }
      // Stored before the family check, so a volume rejected for its PID still shows what it read.
      // It never enters the data map, and a settings volume with its serial is then reported as
      // having no partner.
      f.serial = dev->serial;
      f.pid = dev->pid;
      f.version = dev->version;
      if (!facts->familyPID(pidValue(dev->pid))) {
        f.reason = std::string(textOtherFamily) + dev->pid;
        continue;
      }
      data[std::string(facts->keyPrefix) + dev->serial].push_back({index, *dev});
    }
  }

  // Partners by key: one on each side, of equal versions, is a device.
  std::set<std::size_t> unpaired;
  // Writes only to the findings of its first argument, hence the two calls below. Duplicates on
  // the own side are tested first: with two settings volumes and one data volume of one serial,
  // each settings volume names the other, and the data volume names both.
  const auto pairSide = [&](const std::map<std::string, std::vector<Candidate>>& mine,
                            const std::map<std::string, std::vector<Candidate>>& theirs) {
    for (const auto& [key, list] : mine) {
      const auto other = theirs.find(key);
      for (const Candidate& c : list) {
        VolumeFinding& f = findings[c.index];
        if (list.size() > 1) {
          f.reason = std::string(textSameSerial) + rootsOf(list, findings, c.index);
        } else if (other == theirs.end()) {
          unpaired.insert(c.index);
          f.reason = std::string(textNoPartner) +
                     std::string(deviceLabelFacts(f.seen.vol.label)->partnerLabel);
        } else if (other->second.size() > 1) {
          f.reason = std::string(textSameSerial) + rootsOf(other->second, findings, c.index);
        } else if (compareVersions(c.dev.version, other->second.front().dev.version) != 0) {
          f.reason = std::string(textOtherVersion) + c.dev.version + " и " +
                     other->second.front().dev.version;
        } else {
          // Both sides take the identity and PID from the data volume, so the two passes give the
          // partners the same device, and the settings finding gains the PID it lacked.
          const device& dataDev = f.settings ? other->second.front().dev : c.dev;
          f.device = deviceIdentity(dataDev);
          f.pid = dataDev.pid;
        }
      }
    }
  };
  // Both calls must be done before the serial comparison below, which needs the unpaired volumes
  // of both sides.
  pairSide(sets, data);
  pairSide(data, sets);
  // A lone settings volume and a lone data volume of one family, each the other's only
  // candidate, most likely belong together and disagree on the serial.
  const auto candidates = [&](std::size_t of) {
    std::vector<std::size_t> found;
    const VolumeFinding& a = findings[of];
    for (std::size_t other : unpaired) {
      const VolumeFinding& b = findings[other];
      if (a.settings != b.settings && deviceLabelFacts(a.seen.vol.label)->keyPrefix ==
                                          deviceLabelFacts(b.seen.vol.label)->keyPrefix) {
        found.push_back(other);
      }
    }
    return found;
  };
  std::vector<std::pair<std::size_t, std::size_t>> partners;
  for (std::size_t i : unpaired) {
    const auto mine = candidates(i);
    // Starting from the settings side records each pair once. The choice must be unique both ways:
    // with one settings volume and two data volumes of a family, all three keep the
    // missing-partner reason.
    if (findings[i].settings && mine.size() == 1 && candidates(mine.front()).size() == 1) {
      partners.emplace_back(i, mine.front());
    }
  }
  for (const auto& [i, j] : partners) {
    const VolumeFinding& a = findings[i];
    const VolumeFinding& b = findings[j];
    // Only the reasons change; the device stays empty, so the two are still reported as not
    // forming one.
    findings[i].reason = std::string(textOtherSerial) + b.serial + " (" + b.seen.vol.root + ")";
    findings[j].reason = std::string(textOtherSerial) + a.serial + " (" + a.seen.vol.root + ")";
  }
  return findings;
}

// One line per finding, with the serial, PID and version left out where they were not read. The
// line ends with the device after an arrow, or with the reason after a colon.
std::string findingsText(const std::vector<VolumeFinding>& findings) {
  if (findings.empty()) return std::string(textNone) + "\n";
  std::string text;
  for (const VolumeFinding& f : findings) {
    text += f.seen.vol.root + "  " + f.seen.vol.label;
    if (!f.serial.empty()) text += "  " + f.serial;
    if (!f.pid.empty()) text += "  PID " + f.pid;
    if (!f.version.empty()) text += "  " + f.version;
    text +=
        f.device.empty() ? ": " + f.reason : "  \u2192 " + std::string(textFormsDevice) + f.device;
    text += "\n";
  }
  return text;
}

std::string findingsJSON(const std::vector<VolumeFinding>& findings) {
  JsonWriter json;
  json.beginObject();
  json.key("volumes").beginArray();
  for (const VolumeFinding& f : findings) {
    json.beginObject();
    json.key("root").value(f.seen.vol.root);
    json.key("label").value(f.seen.vol.label);
    json.key("file_system").value(f.seen.fileSystem);
    // A floppy letter is written as not removable, whatever the drive reported.
    json.key("removable").value(f.seen.removable && !f.seen.floppyLetter);
    json.key("role").value(f.settings ? "settings" : "data");
    // Values that were not found are written as empty strings, so each volume has the same keys.
    json.key("serial").value(f.serial);
    json.key("pid").value(f.pid);
    json.key("version").value(f.version);
    json.key("device").value(f.device);
    json.key("reason").value(f.reason);
    json.endObject();
  }
  json.endArray();
  json.endObject();
  return json.text() + "\n";
}

// Covers every finding without a device, those that failed a check or a read included. Each line
// starts with its line break, so the result can follow a message directly and is empty when there
// is nothing to add.
std::string unpairedReasons(const std::vector<VolumeFinding>& findings) {
  std::string text;
  for (const VolumeFinding& f : findings) {
    if (f.device.empty())
      text += "\n  " + f.seen.vol.root + "  " + f.seen.vol.label + ": " + f.reason;
  }
  return text;
}

}  // namespace kelvra
