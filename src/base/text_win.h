// UTF-16 at the line of the Windows call; included only by *_win.cpp files.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvra {

// Drops NUL characters (which would cut a Windows string short), converts strictly and
// returns a terminated wide string, or an error for text that is not UTF-8.
[[nodiscard]] Result<std::wstring> winText(std::string_view utf8);

[[nodiscard]] std::string fromWinText(std::wstring_view text);

}  // namespace kelvra
