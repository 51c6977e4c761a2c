#include "device/identity.h"

#include <charconv>

#include "base/files.h"
#include "base/read.h"
#include "base/text.h"
#include "firmware/patterns.h"

namespace kelvra {

const ErrorIdentity errSettingsVersions{"В SETTINGS.TXT указаны разные версии"};
const ErrorIdentity errSettingsSerials{"В SETTINGS.TXT указаны разные серийные номера"};
const ErrorIdentity errSettingsIncomplete{"В SETTINGS.TXT нет версии или серийного номера"};
const ErrorIdentity errMarkersConflict{"На диске данных найдены противоречивые сведения о приборе"};
const ErrorIdentity errMarkersIncomplete{
    "На диске данных нет PID, серийного номера или версии прибора"};

namespace {

constexpr std::string_view utf8Bom = "\xEF\xBB\xBF";

std::string withoutDot(std::string_view serial) {
  std::string out;
  for (char c : serial) {
    if (c != '.') out.push_back(c);
  }
  return out;
}

bool parseDecimal(std::string_view text, int& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// One item of identity that may be stated several times: the first non-empty value holds and
// every later statement must repeat it byte for byte.
struct Agreed {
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

ParsedVersion parseVersion(std::string_view text) {
  if (!matches(patterns().versionPattern, text)) return {};
  const std::size_t dot = text.find('.');
  ParsedVersion v;
  // The pattern limits both parts to 7 and 3 digits, so they always fit an int.
  if (!parseDecimal(text.substr(0, dot), v.major) || !parseDecimal(text.substr(dot + 1), v.minor)) {
    return {};
  }
  v.ok = true;
  return v;
}

int compareVersions(std::string_view a, std::string_view b) {
  const ParsedVersion va = parseVersion(a);
  const ParsedVersion vb = parseVersion(b);
  if (va.major != vb.major) return va.major - vb.major;
  return va.minor - vb.minor;
}

std::uint32_t pidValue(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

bool gatewayPID(std::uint32_t pid) { return (pid & ~0x3FFu) == 0x800u; }
bool arcPID(std::uint32_t pid) { return (pid & ~0x3FFu) == 0x400u; }

std::uint32_t imageSizeForPID(std::uint32_t pid) {
  if (gatewayPID(pid)) return 442368;
  if (arcPID(pid)) return 237568;
  return 0;
}

std::filesystem::path rootFile(std::string_view root, std::string_view name) {
  return pathFromUtf8(root) / pathFromUtf8(name);
}

std::vector<SettingsLine> settingsLines(std::string_view bytes) {
  if (bytes.starts_with(utf8Bom)) bytes.remove_prefix(utf8Bom.size());
  std::vector<SettingsLine> lines;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::string_view line = bytes.substr(0, end);
    bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    lines.push_back({asciiUpper(trimSpace(line.substr(0, eq))), trimSpace(line.substr(eq + 1))});
  }
  return lines;
}

Result<device> settingsIdentity(std::string_view bytes, std::string_view setsRoot) {
  Agreed version;
  Agreed serial;
  for (const SettingsLine& line : settingsLines(bytes)) {
    if (line.key == "FW_VERSION" || line.key == "MAINFW_VERSION") {
      if (!version.take(line.value)) return fail(errSettingsVersions);
    } else if (line.key == "SERIAL_NUM") {
      if (!serial.take(line.value)) return fail(errSettingsSerials);
    }
  }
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
  auto bytes = readSmallFile(rootFile(setsRoot, "SETTINGS.TXT"), settingsFileLimit);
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
    const std::string name = asciiUpper(trimSpace(entry.name));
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
    if (value.empty() || !item->take(value)) return fail(errMarkersConflict);
  }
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
