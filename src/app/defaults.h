// Build-time defaults of the program.
#pragma once

#include <string_view>

namespace kelvra {

// The program's own version, set by the build (KELVRA_PROGRAM_VERSION).
inline constexpr std::string_view programVersion = KELVRA_PROGRAM_VERSION;

// The licences of the components built into the executable, stored byte for byte.
[[nodiscard]] std::string_view licenseText();

}  // namespace kelvra
