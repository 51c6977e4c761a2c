// Firmware versions as devices, images and catalogs write them: major.minor, compared as numbers.
#pragma once

#include <string_view>

namespace kelvra {

struct ParsedVersion {
  int major = 0;
  int minor = 0;
  bool ok = false;
};

// Numeric major.minor: 1.05 and 1.5 are the same version, 1.10 is above 1.9.
[[nodiscard]] ParsedVersion parseVersion(std::string_view text);
// Sign orders a against b; text that does not parse counts as 0.0.
[[nodiscard]] int compareVersions(std::string_view a, std::string_view b);

}  // namespace kelvra
