// Operating-system errors keep their kind and code next to the system's own text.
#pragma once

#include <string_view>

#include "base/error.h"

namespace kelvra {

// "<context>: <system text>", kind posix.
[[nodiscard]] Error posixError(int code, std::string_view context);
// "<context>: <system text>", kind win32; defined only in Windows builds.
[[nodiscard]] Error win32Error(unsigned long code, std::string_view context);

}  // namespace kelvra
