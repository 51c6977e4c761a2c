/*
 * Runs diagnoseVolumes over scratch folders that play the part of drives, and checks the text,
 * error and JSON forms of what it finds. The first test is a table: a case lists labelled volumes
 * and the answers expected for them, then passes the volumes that meet the drive conditions to
 * findDevices and requires the same devices from both. The second takes one list of findings
 * through the three output functions. The folders are laid out once per test and shared by its
 * cases, so a case must not change them.
 */
#include "device/diagnosis.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "support/fixtures.h"

namespace kelvra {
namespace {

using test::makeDevice;

// The defaults describe a removable FAT32 drive that is neither A: nor B:, so a case spells out
// just the property that should get its volume turned down.
LabelledVolume at(const std::string& root, const char* label, const char* fs = "FAT32",
                  bool removable = true, bool floppy = false) {
  return {{root, label}, fs, removable, floppy};
}

// Each volume's answer: the device it forms, or its reason; and the devices formed are always
// those discovery pairs, so the listing never disagrees with what -flash finds.
TEST(DiagnoseVolumes, SaysWhyEachVolumeFormsNoDevice) {
  test::ScratchDir dir;
  // gw, twin and v22 share one serial: twin serves the duplicate case and v22, at 1.22, the
  // version mismatch. other and third have serials of their own.
  const auto gw = makeDevice(dir, "gw", "0801", "1234567890", "1.23");
  const auto twin = makeDevice(dir, "twin", "0801", "1234567890", "1.23");
  const auto other = makeDevice(dir, "other", "0801", "1111111111", "1.23");
  const auto third = makeDevice(dir, "third", "0801", "9999999999", "1.23");
  const auto v22 = makeDevice(dir, "v22", "0801", "1234567890", "1.22");
  // Both of these carry PID 0401. The cases put arcPid under gateway labels, where the PID does
  // not fit, and arc under the OARC labels, where it does.
  const auto arcPid = makeDevice(dir, "arcpid", "0401", "2222222222", "1.0");
  const auto arc = makeDevice(dir, "arc", "0401", "3333333333", "1.0");
  const std::string big = dir.folder("big");
  // The two valid lines take 38 bytes, so the file has 65574, over the 65536 limit. Serial and
  // version are present, which leaves the size as the one reason to refuse it.
  test::writeSettings(big, "FW_VERSION=1.23\nSERIAL_NUM=1234567890\n" + std::string(65536, ' '));
  const std::string noSerial = dir.folder("noserial");
  test::writeSettings(noSerial, "FW_VERSION=1.23\n");
  // Nothing is put in this folder. It serves as a settings volume without SETTINGS.TXT and also as
  // a data volume without markers.
  const std::string empty = dir.folder("empty");
  const std::string unreadable = dir.folder("unreadable");
  // A folder under the file's name exists but cannot be read as a file, which gives a read failure
  // without touching permissions.
  std::filesystem::create_directory(pathFromUtf8(unreadable) / "SETTINGS.TXT");

  // The answers follow the order of the volumes. A volume whose label belongs to no device gets no
  // answer, so the two lists may differ in length.
  struct Case {
    const char* name;
    std::vector<LabelledVolume> volumes;
    std::vector<std::string> answers;  // a line per volume: the device or the reason
  };
  // In the duplicate serial case a settings volume names the other one, while the data volume
  // names both. With a PID of the other family the data volume is refused for that PID, and its
  // settings volume then counts as having no partner.
  const Case cases[] = {
      {"a pair forms its device, an ARC pair too",
       {at(gw.setsRoot, "gw_sets"), at(gw.dataRoot, "GW_DATA"), at(arc.setsRoot, "OARC_SET"),
        at(arc.dataRoot, "OARC_DAT")},
       {"1234567890/0801", "1234567890/0801", "3333333333/0401", "3333333333/0401"}},
      {"the partner volume is missing",
       {at(gw.setsRoot, "GW_SETS")},
       {"нет второго диска прибора: GW_DATA"}},
      {"the two volumes name different serials",
       {at(gw.setsRoot, "GW_SETS"), at(other.dataRoot, "GW_DATA")},
       {"второй диск называет другой серийный номер: 1111111111 (" + other.dataRoot + ")",
        "второй диск называет другой серийный номер: 1234567890 (" + gw.setsRoot + ")"}},
      // Two lone data volumes: which one belongs to the settings volume is not guessed.
      {"a lone settings volume with two lone data volumes",
       {at(gw.setsRoot, "GW_SETS"), at(other.dataRoot, "GW_DATA"), at(third.dataRoot, "GW_DATA")},
       {"нет второго диска прибора: GW_DATA", "нет второго диска прибора: GW_SETS",
        "нет второго диска прибора: GW_SETS"}},
      {"the two volumes name different versions",
       {at(gw.setsRoot, "GW_SETS"), at(v22.dataRoot, "GW_DATA")},
       {"диски называют разные версии: 1.23 и 1.22", "диски называют разные версии: 1.22 и 1.23"}},
      {"another device has the same serial",
       {at(gw.setsRoot, "GW_SETS"), at(gw.dataRoot, "GW_DATA"), at(twin.setsRoot, "GW_SETS")},
       {"другой диск с тем же серийным номером: " + twin.setsRoot,
        "другой диск с тем же серийным номером: " + gw.setsRoot + ", " + twin.setsRoot,
        "другой диск с тем же серийным номером: " + gw.setsRoot}},
      {"SETTINGS.TXT missing, too large, unreadable, without a serial",
       {at(empty, "GW_SETS"), at(big, "GW_SETS"), at(unreadable, "GW_SETS"),
        at(noSerial, "GW_SETS")},
       {"на диске нет SETTINGS.TXT", "SETTINGS.TXT больше 65 536 байт", "SETTINGS.TXT не читается",
        "в SETTINGS.TXT нет однозначных серийного номера и версии"}},
      {"drive not removable, A: or B:, not FAT",
       {at(gw.setsRoot, "GW_SETS", "FAT32", false), at(gw.dataRoot, "GW_DATA", "FAT", true, true),
        at(arc.setsRoot, "OARC_SET", "exFAT"), at(arc.dataRoot, "OARC_DAT", "NTFS")},
       {"диск не съёмный", "диски A: и B: не проверяются", "файловая система не FAT: exFAT",
        "файловая система не FAT: NTFS"}},
      {"the PID belongs to the other family",
       {at(arcPid.setsRoot, "GW_SETS"), at(arcPid.dataRoot, "GW_DATA")},
       {"нет второго диска прибора: GW_DATA", "PID относится к другому семейству приборов: 0401"}},
      {"data markers that name nothing",
       {at(empty, "GW_DATA")},
       {"файлы-метки на диске не называют однозначно PID, серийный номер и версию"}},
      {"a label of no device is not listed", {at(gw.setsRoot, "GW_SETUP")}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto findings = diagnoseVolumes(c.volumes);
    std::vector<std::string> answers;
    std::vector<volume> passed;
    // Both volumes of a pair give the same identity, so the set holds one entry per device: the
    // four answers of the first case become two.
    std::set<std::string> formed;
    for (const VolumeFinding& f : findings) {
      // The reason is read just when no device was formed; an empty device string is the mark of
      // an unpaired volume.
      answers.push_back(f.device.empty() ? f.reason : f.device);
      if (!f.device.empty()) formed.insert(f.device);
      // An unreadable file's reason carries the system's words after the colon.
      if (answers.back().starts_with("SETTINGS.TXT не читается")) {
        answers.back() = "SETTINGS.TXT не читается";
      }
    }
    for (const LabelledVolume& v : c.volumes) {
      // findDevices takes a bare root and label and knows nothing of the drive, so the drive
      // conditions are applied here. "FAT" and "FAT32" pass the prefix test; "exFAT" and "NTFS" do
      // not.
      if (v.removable && !v.floppyLetter && v.fileSystem.starts_with("FAT"))
        passed.push_back(v.vol);
    }
    EXPECT_EQ(answers, c.answers);
    std::set<std::string> paired;
    // deviceIdentity writes serial, slash and PID, the same form as a finding's device, so the two
    // sets compare directly.
    for (const device& d : findDevices(passed)) paired.insert(deviceIdentity(d));
    EXPECT_EQ(formed, paired);
  }
}

// A whole pair and a lone volume turned down for its file system give the outputs both kinds of
// finding to show.
TEST(DiagnoseVolumes, TextJsonAndTheReasonsForAnError) {
  test::ScratchDir dir;
  const auto gw = makeDevice(dir, "gw", "0801", "1234567890", "1.23");
  const auto lone = makeDevice(dir, "lone", "0801", "1111111111", "1.23");
  const auto findings = diagnoseVolumes({at(gw.setsRoot, "GW_SETS"), at(gw.dataRoot, "GW_DATA"),
                                         at(lone.setsRoot, "GW_SETS", "exFAT")});
  // A paired volume shows its serial, PID, version and device after the label; a refused one goes
  // straight from the label to the reason.
  EXPECT_EQ(findingsText(findings),
            gw.setsRoot + "  GW_SETS  1234567890  PID 0801  1.23  \u2192 прибор 1234567890/0801\n" +
                gw.dataRoot +
                "  GW_DATA  1234567890  PID 0801  1.23  \u2192 прибор 1234567890/0801\n" +
                lone.setsRoot + "  GW_SETS: файловая система не FAT: exFAT\n");
  // The paired volumes are left out here. The text begins with a line break and ends without one,
  // so it can be appended to a message.
  EXPECT_EQ(unpairedReasons(findings),
            "\n  " + lone.setsRoot + "  GW_SETS: файловая система не FAT: exFAT");
  EXPECT_EQ(findingsText({}), "Дисков приборов не найдено\n");

  const auto json = nlohmann::json::parse(findingsJSON(findings));
  // Stops the test here if the count is wrong, since the lines below index three elements.
  ASSERT_EQ(json["volumes"].size(), 3u);
  EXPECT_EQ(json["volumes"][0]["device"], "1234567890/0801");
  EXPECT_EQ(json["volumes"][0]["role"], "settings");
  EXPECT_EQ(json["volumes"][1]["role"], "data");
  EXPECT_EQ(json["volumes"][2]["file_system"], "exFAT");
  // An unpaired volume keeps the device key with an empty string, so a reader of the JSON finds
  // the key on paired and unpaired volumes alike.
  EXPECT_EQ(json["volumes"][2]["device"], "");
  EXPECT_EQ(json["volumes"][2]["reason"], "файловая система не FAT: exFAT");
}

}  // namespace
}  // namespace kelvra
