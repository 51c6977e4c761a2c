// Who a device is: firmware versions, PID families, SETTINGS.TXT and the data-volume markers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelvra {

// One connected device. Two records are the same device only when all six fields are equal.
struct device {
  std::string pid;      // four upper-case hex digits, as the data volume names it
  std::string serial;   // 10 or 11 digits, the written dot removed
  std::string version;  // major.minor, as the data volume names it
  std::string crc;      // eight upper-case hex digits, or empty
  std::string setsRoot;
  std::string dataRoot;

  friend bool operator==(const device&, const device&) = default;
};

struct ParsedVersion {
  int major = 0;
  int minor = 0;
  bool ok = false;
};

// Numeric major.minor: 1.05 and 1.5 are the same version, 1.10 is above 1.9.
[[nodiscard]] ParsedVersion parseVersion(std::string_view text);
// Sign orders a against b; text that does not parse counts as 0.0.
[[nodiscard]] int compareVersions(std::string_view a, std::string_view b);

// Hexadecimal PID text as a number; text that does not parse counts as 0.
[[nodiscard]] std::uint32_t pidValue(std::string_view text);
[[nodiscard]] bool gatewayPID(std::uint32_t pid);
[[nodiscard]] bool arcPID(std::uint32_t pid);
[[nodiscard]] std::uint32_t imageSizeForPID(std::uint32_t pid);

inline constexpr std::size_t settingsFileLimit = 65536;

// Why a volume is not a device's, recognised through any wrapping.
extern const ErrorIdentity errSettingsVersions;    // two different FW_VERSION values
extern const ErrorIdentity errSettingsSerials;     // two different SERIAL_NUM values
extern const ErrorIdentity errSettingsIncomplete;  // no valid version or serial
extern const ErrorIdentity errMarkersConflict;     // markers that contradict each other
extern const ErrorIdentity errMarkersIncomplete;   // no PID, serial or version among the markers

// One key=value line of a SETTINGS.TXT: the key with white space trimmed and in upper case,
// the value with white space (a CR included) trimmed.
struct SettingsLine {
  std::string key;
  std::string_view value;
};
// The key=value lines in file order, the byte-order mark dropped and lines split at LF; lines
// without "=" are not settings. The values point into `bytes`.
[[nodiscard]] std::vector<SettingsLine> settingsLines(std::string_view bytes);

// The identity in a SETTINGS.TXT: serial, version and the given settings root.
[[nodiscard]] Result<device> settingsIdentity(std::string_view bytes, std::string_view setsRoot);
[[nodiscard]] Result<device> readSettings(std::string_view setsRoot);
// The identity carried by the names of the regular files in a data volume's root.
[[nodiscard]] Result<device> readMarkers(std::string_view dataRoot);

// A volume root joined with a file name, in the platform's spelling.
[[nodiscard]] std::filesystem::path rootFile(std::string_view root, std::string_view name);

}  // namespace kelvra
