#include "device/identity.h"

#include "base/files.h"
#include "base/read.h"
#include "base/text.h"
#include "model/patterns.h"
#include "model/pid.h"
#include "model/version.h"

namespace kelvra {

const ErrorIdentity errSettingsVersions{"В SETTINGS.TXT указаны разные версии"};
const ErrorIdentity errSettingsSerials{"В SETTINGS.TXT указаны разные серийные номера"};
const ErrorIdentity errSettingsIncomplete{"В SETTINGS.TXT нет версии или серийного номера"};
const ErrorIdentity errMarkersConflict{"На диске данных найдены противоречивые сведения о приборе"};
const ErrorIdentity errMarkersIncomplete{
    "На диске данных нет PID, серийного номера или версии прибора"};

namespace {

// Serials from both kinds of volume pass through here, so they can be compared whether or not they
// were written with a dot.
std::string withoutDot(std::string_view serial) {
  std::string out;
  for (char c : serial) {
    if (c != '.') out.push_back(c);
  }
  return out;
}

// One item of identity that may be stated several times: the first non-empty value holds and
// every later statement must repeat it byte for byte.
struct Agreed {
  // Empty means that nothing has been stated yet. After take("1.2"), another "1.2" agrees, while
  // "1.3" or an empty value is a contradiction.
  std::string value;
  bool take(std::string_view next) {
    if (value.empty()) {
      value = next;
      return true;
    }
    return value == next;
  }
};

}  // namespace

std::filesystem::path rootFile(std::string_view root, std::string_view name) {
  return pathFromUtf8(root) / pathFromUtf8(name);
}

Result<device> settingsIdentity(std::string_view bytes, std::string_view setsRoot) {
  Agreed version;
  Agreed serial;
  for (const SettingsLine& line : settingsLines(bytes)) {
    // Both keys feed the same item, so a file that has the two must give them the same value.
    if (line.key == "FW_VERSION" || line.key == "MAINFW_VERSION") {
      if (!version.take(line.value)) return fail(errSettingsVersions);
    } else if (line.key == "SERIAL_NUM") {
      if (!serial.take(line.value)) return fail(errSettingsSerials);
    }
  }
  // The patterns see the values as written in the file; the dot leaves the serial only after this
  // check.
  if (!matches(patterns().versionPattern, version.value) ||
      !matches(patterns().serialPattern, serial.value)) {
    return fail(errSettingsIncomplete);
  }
  device dev;
  dev.serial = withoutDot(serial.value);
  dev.version = version.value;
  dev.setsRoot = setsRoot;
  return dev;
}

Result<device> readSettings(std::string_view setsRoot) {
  auto bytes = readSmallFile(rootFile(setsRoot, settingsFileName), settingsFileLimit);
  if (!bytes) return fail(bytes.error());
  return settingsIdentity(*bytes, setsRoot);
}

Result<device> readMarkers(std::string_view dataRoot) {
  auto entries = listDirectory(pathFromUtf8(dataRoot));
  if (!entries) return fail(entries.error());
  const Patterns& p = patterns();
  Agreed pid;
  Agreed version;
  Agreed crc;
  Agreed serial;
  for (const DirectoryEntry& entry : *entries) {
    if (!entry.regularFile) continue;
    // Upper case makes the prefixes below match in any letter case, and gives the values taken
    // from the names one spelling.
    const std::string name = asciiUpper(trimSpace(entry.name));
    // Points to the item this name speaks about, so that the check after the branches serves all
    // four kinds of marker.
    Agreed* item = nullptr;
    std::string value;
    if (name.starts_with("PID ")) {
      item = &pid;
      value = markerValue(p.pidMarkerPattern, name);
    } else if (name.starts_with("VER ")) {
      item = &version;
      value = markerValue(p.verMarkerPattern, name);
    } else if (name.starts_with("CRC ") || name.starts_with("CRC32 ")) {
      item = &crc;
      value = markerValue(p.crcMarkerPattern, name);
    } else if (matches(p.serialPattern, name)) {
      item = &serial;
      value = withoutDot(name);
    } else {
      continue;  // any other file on the data volume
    }
    // A name that has a marker prefix but yields no value is refused as a conflict, not skipped
    // like an unrelated file.
    if (value.empty() || !item->take(value)) return fail(errMarkersConflict);
  }
  // A PID without a known image size counts as missing. The CRC is not required and may stay
  // empty.
  if (pid.value.empty() || imageSizeForPID(pidValue(pid.value)) == 0 ||
      !matches(p.versionPattern, version.value) || serial.value.empty()) {
    return fail(errMarkersIncomplete);
  }
  device dev;
  dev.pid = pid.value;
  dev.serial = serial.value;
  dev.version = version.value;
  dev.crc = crc.value;
  dev.dataRoot = dataRoot;
  return dev;
}

}  // namespace kelvra
