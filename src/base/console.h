// Standard output and error for a windowed program: text goes out only when a caller
// redirected the streams (or, on Windows, when a console is attached).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvra {

[[nodiscard]] Status writeStdout(std::string_view utf8);
// Best effort: there is nowhere left to report a failure to write an error.
void writeStderr(std::string_view utf8);

// Whether standard output is a terminal (a console on Windows) rather than a file or a pipe.
[[nodiscard]] bool stdoutIsTerminal();
// On a terminal: replaces the `previous` lines last drawn, ending at the cursor, with `lines`,
// each cut to the terminal's width so that none wraps.
[[nodiscard]] Status redrawStdoutLines(std::span<const std::string> lines, std::size_t previous);
// Windows: a windowed program started from a console without redirection has no standard
// streams; this gives the missing ones the console of the parent process. Elsewhere nothing.
void attachParentConsole();

}  // namespace kelvra
