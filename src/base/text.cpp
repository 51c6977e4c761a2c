/*
 * Converts text between UTF-8, UTF-16 and Windows-1251, and trims, splits, folds and compares it.
 * The strict UTF-8 decoder is the centre: validation is a decode whose result is dropped, and
 * case-insensitive comparison decodes both sides before folding UTF-16 units. Windows-1251 goes
 * the other way, widening to UTF-16 and then sharing the UTF-8 encoder. The trimming functions and
 * the line splitter return views into the caller's storage, so that storage must outlive them. No
 * mutable state is kept between calls.
 */
#include "base/text.h"

#include <cstdint>

namespace kelvra {

namespace {

const ErrorIdentity errBadUtf8{"Текст не в кодировке UTF-8"};

// Continuation bytes have the form 10xxxxxx: 0x81 & 0xC0 is 0x80, while a lead byte such as 0xD0
// gives 0xC0.
bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

Result<std::u16string> utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Enough for the whole result: sequences of one to three bytes give one unit, and four bytes
  // give two.
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto c0 = static_cast<unsigned char>(text[i]);
    char32_t cp = 0;
    size_t len = 0;
    char32_t min = 0;
    if (c0 < 0x80) {
      cp = c0;
      len = 1;
    } else if (c0 >= 0xC2 && c0 <= 0xDF) {
      cp = c0 & 0x1F;
      len = 2;
      min = 0x80;
    } else if (c0 >= 0xE0 && c0 <= 0xEF) {
      cp = c0 & 0x0F;
      len = 3;
      min = 0x800;
    } else if (c0 >= 0xF0 && c0 <= 0xF4) {
      cp = c0 & 0x07;
      len = 4;
      min = 0x10000;
    } else {
      // A stray continuation byte lands here, as do 0xC0 and 0xC1, which could only start overlong
      // forms, and 0xF5 and above, which would pass U+10FFFF.
      return fail(errBadUtf8);
    }
    // Must come before the loop, which reads text[i + k] without a bounds check of its own.
    if (i + len > text.size()) return fail(errBadUtf8);
    for (size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if (!isContinuation(c)) return fail(errBadUtf8);
      // Each continuation byte adds six bits: for D0 81, 0x10 becomes 0x400 and then 0x401, which
      // is Ё.
      cp = (cp << 6) | (c & 0x3F);
    }
    // The lead byte alone cannot rule these out: E0 80 AF decodes to 0x2F, below its minimum of
    // 0x800; ED A0 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fail(errBadUtf8);
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper ten bits give 0xD83D and lower ten 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
  std::string out;
  // Only a starting size: a Cyrillic letter takes two bytes for its one unit, so the string may
  // still grow.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // Only the unpaired unit is replaced; the one after it is examined on its own in the next
      // pass.
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::string asciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && asciiUpper(a) == asciiUpper(b);
}

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool hasControl(std::string_view text) {
  for (unsigned char c : text) {
    if (isControl(c)) return true;
  }
  return false;
}

// A blank line comes back as an empty view, so the loop has to test `rest`, not the line. "a\n"
// yields "a" and leaves nothing, with no extra empty line at the end.
std::string_view takeLine(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

std::string_view trimAsciiSpace(std::string_view text) {
  constexpr std::string_view space = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

namespace {

// Length of the white-space character at the start of the text, or 0.
std::size_t leadingSpace(std::string_view t) {
  if (t.empty()) return 0;
  const auto c = static_cast<unsigned char>(t[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && t.size() >= 2) {
    const auto c1 = static_cast<unsigned char>(t[1]);
    return (c1 == 0x85 || c1 == 0xA0) ? 2 : 0;
  }
  if (t.size() < 3) return 0;
  const auto c1 = static_cast<unsigned char>(t[1]);
  const auto c2 = static_cast<unsigned char>(t[2]);
  if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
  // U+2000..U+200A, U+2028, U+2029, U+202F; the third byte must be a continuation byte, or a
  // cut sequence would swallow the ASCII character after it.
  if (c == 0xE2 && c1 == 0x80 &&
      ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) {
    return 3;
  }
  if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
  return 0;
}

// Length of the white-space character that ends the text, or 0.
std::size_t trailingSpace(std::string_view t) {
  // The match must cover the whole suffix. For a final U+00A0 the lone byte A0 is no space, but C2
  // A0 matches with length 2; " x" is rejected because its space covers only one of two bytes.
  for (std::size_t len = 1; len <= 3 && len <= t.size(); ++len) {
    if (leadingSpace(t.substr(t.size() - len)) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  while (std::size_t n = leadingSpace(text)) text.remove_prefix(n);
  while (std::size_t n = trailingSpace(text)) text.remove_suffix(n);
  return text;
}

std::string collapseSpace(std::string_view text) {
  // With the ends trimmed first, a run of space found below always has text after it, so no
  // pending space is lost or left over.
  text = trimSpace(text);
  std::string out;
  out.reserve(text.size());
  bool inSpace = false;
  while (!text.empty()) {
    if (const std::size_t n = leadingSpace(text)) {
      inSpace = true;
      text.remove_prefix(n);
      continue;
    }
    if (inSpace) out += ' ';
    inSpace = false;
    // Copying single bytes cannot split a character wrongly: no white-space sequence starts with a
    // continuation byte, so the rest of a character is never taken for space.
    out += text.front();
    text.remove_prefix(1);
  }
  return out;
}

namespace {

// Maps capitals to small letters by fixed distances: А 0x0410 + 0x20 is а 0x0430, and Ё 0x0401 +
// 0x50 is ё 0x0451. The multiplication sign 0x00D7 and the unassigned 0x03A2 sit inside the ranges
// but have no small form. Surrogates pass unchanged, so characters above U+FFFF must match
// exactly.
char16_t foldCase(char16_t c) {
  if (c >= u'A' && c <= u'Z') return c + 0x20;
  if (c >= 0x00C0 && c <= 0x00DE && c != 0x00D7) return c + 0x20;  // Latin-1 capitals
  if (c >= 0x0391 && c <= 0x03A9 && c != 0x03A2) return c + 0x20;  // Greek capitals
  if (c >= 0x0410 && c <= 0x042F) return c + 0x20;                 // А..Я
  if (c >= 0x0400 && c <= 0x040F) return c + 0x50;                 // Ѐ..Џ, Ё among them
  return c;
}

}  // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  auto wa = utf8ToUtf16(a);
  auto wb = utf8ToUtf16(b);
  if (!wa || !wb) return a == b;
  // Folding replaces one unit with one unit, so texts of different UTF-16 length cannot be equal.
  if (wa->size() != wb->size()) return false;
  for (std::size_t i = 0; i < wa->size(); ++i) {
    if (foldCase((*wa)[i]) != foldCase((*wb)[i])) return false;
  }
  return true;
}

bool isValidUtf8(std::string_view text) { return utf8ToUtf16(text).has_value(); }

std::string windows1251ToUtf8(std::string_view bytes) {
  std::u16string wide;
  wide.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      wide += static_cast<char16_t>(c);
    } else if (c >= 0xC0) {
      // The 64 letters lie in the same order in both sets: 0xCF gives 0x041F, П, and 0xFF gives
      // 0x044F, я. Ё and ё lie outside this block and need their own branches.
      wide += static_cast<char16_t>(0x0410 + (c - 0xC0));
    } else if (c == 0xA8) {
      wide += u'\u0401';
    } else if (c == 0xB8) {
      wide += u'\u0451';
    } else {
      wide += u'\uFFFD';
    }
  }
  return utf16ToUtf8(wide);
}

}  // namespace kelvra
