// UTF-8 inside, UTF-16 only at the Windows boundary.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvra {

// Strict: malformed UTF-8 (overlong forms, surrogates, truncated sequences) is an error,
// never an empty or silently shortened string.
[[nodiscard]] Result<std::u16string> utf8ToUtf16(std::string_view text);

// Unpaired surrogates, which Windows allows in names, become U+FFFD.
[[nodiscard]] std::string utf16ToUtf8(std::u16string_view text);

// ASCII-only case mapping: labels, keys and markers are ASCII by contract.
[[nodiscard]] std::string asciiUpper(std::string_view text);
[[nodiscard]] bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b);

// Trims ASCII white space (space, tab, CR, LF, VT, FF).
[[nodiscard]] std::string_view trimAsciiSpace(std::string_view text);
// Trims Unicode white space (the ASCII set, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000) from UTF-8 text; invalid bytes are not space.
[[nodiscard]] std::string_view trimSpace(std::string_view text);

}  // namespace kelvra
