// The key=value text of a device's SETTINGS.TXT, which identity and clock both read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra {

inline constexpr std::string_view settingsFileName = "SETTINGS.TXT";
inline constexpr std::size_t settingsFileLimit = 65536;

// One key=value line of a SETTINGS.TXT: the key with white space trimmed and in upper case,
// the value with white space (a CR included) trimmed.
struct SettingsLine {
  std::string key;
  std::string_view value;
};
// The key=value lines in file order, the byte-order mark dropped and lines split at LF; lines
// without "=" are not settings. The values point into `bytes`.
[[nodiscard]] std::vector<SettingsLine> settingsLines(std::string_view bytes);

}  // namespace kelvra
