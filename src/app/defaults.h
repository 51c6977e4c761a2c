// Build-time defaults of the program.
#pragma once

#include <string_view>

namespace kelvra {

// The program's own version, set by the build (KELVRA_PROGRAM_VERSION). It lives with the
// built-in sources, so that a test build of the program can carry a version of its own.
[[nodiscard]] std::string_view programVersion();

// The licences of the components built into the executable, stored byte for byte.
[[nodiscard]] std::string_view licenseText();

}  // namespace kelvra
