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
[[nodiscard]] std::string asciiLower(std::string_view text);
// The value of one hexadecimal digit in either letter case, or -1.
[[nodiscard]] int hexDigitValue(char c);
[[nodiscard]] bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b);
// The ASCII control characters, below 0x20 and DEL: never part of an address, a header, a user
// name or a password.
[[nodiscard]] bool isControl(unsigned char c);
[[nodiscard]] bool hasControl(std::string_view text);

// Trims ASCII white space (space, tab, CR, LF, VT, FF).
// Takes the first line off `rest` and gives it without its LF (a CR before it stays); the last
// line needs no LF. A reader loops `while (!rest.empty())`.
[[nodiscard]] std::string_view takeLine(std::string_view& rest);
[[nodiscard]] std::string_view trimAsciiSpace(std::string_view text);
// Trims Unicode white space (the ASCII set, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000) from UTF-8 text; invalid bytes are not space.
[[nodiscard]] std::string_view trimSpace(std::string_view text);

// Runs of white space (as trimSpace knows it) become one space; white space at either end goes.
[[nodiscard]] std::string collapseSpace(std::string_view text);

// Case-insensitive equality of UTF-8 texts with simple one-to-one case mapping for the Latin,
// Latin-1, Greek and Cyrillic letters (enough for the Russian and English texts devices
// write). Invalid UTF-8 compares byte for byte.
[[nodiscard]] bool equalsIgnoreCase(std::string_view a, std::string_view b);

[[nodiscard]] bool isValidUtf8(std::string_view text);

// Windows-1251 as far as devices use it: bytes below 0x80 are themselves, 0xC0..0xFF are
// U+0410..U+044F, 0xA8 is Ё and 0xB8 is ё; every other byte from 0x80 becomes U+FFFD.
[[nodiscard]] std::string windows1251ToUtf8(std::string_view bytes);

}  // namespace kelvra
