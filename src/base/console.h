// Standard output and error for a windowed program: text goes out only when a caller
// redirected the streams (or, on Windows, when a console is attached).
#pragma once

#include <string_view>

#include "base/error.h"

namespace kelvra {

[[nodiscard]] Status writeStdout(std::string_view utf8);
// Best effort: there is nowhere left to report a failure to write an error.
void writeStderr(std::string_view utf8);

}  // namespace kelvra
