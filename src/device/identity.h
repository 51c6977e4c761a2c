// Who a device is: the identity its SETTINGS.TXT and its data-volume markers state.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/settings_text.h"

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

// Why a volume is not a device's, recognised through any wrapping.
extern const ErrorIdentity errSettingsVersions;    // two different FW_VERSION values
extern const ErrorIdentity errSettingsSerials;     // two different SERIAL_NUM values
extern const ErrorIdentity errSettingsIncomplete;  // no valid version or serial
extern const ErrorIdentity errMarkersConflict;     // markers that contradict each other
extern const ErrorIdentity errMarkersIncomplete;   // no PID, serial or version among the markers

// The identity in a SETTINGS.TXT: serial, version and the given settings root.
[[nodiscard]] Result<device> settingsIdentity(std::string_view bytes, std::string_view setsRoot);
[[nodiscard]] Result<device> readSettings(std::string_view setsRoot);
// The identity carried by the names of the regular files in a data volume's root.
[[nodiscard]] Result<device> readMarkers(std::string_view dataRoot);

// A volume root joined with a file name, in the platform's spelling.
[[nodiscard]] std::filesystem::path rootFile(std::string_view root, std::string_view name);

}  // namespace kelvra
