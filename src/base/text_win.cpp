// Windows-only: wchar_t is UTF-16 there. The conversion itself is the portable one.
#include "base/text_win.h"

#include "base/text.h"

namespace kelvra {

Result<std::wstring> winText(std::string_view utf8) {
  std::string clean;
  clean.reserve(utf8.size());
  for (char c : utf8) {
    if (c != '\0') clean.push_back(c);
  }
  auto wide = utf8ToUtf16(clean);
  if (!wide) return fail(wide.error());
  std::wstring out;
  out.reserve(wide->size());
  for (char16_t c : *wide) out.push_back(static_cast<wchar_t>(c));
  return out;
}

std::string fromWinText(std::wstring_view text) {
  std::u16string u;
  u.reserve(text.size());
  for (wchar_t c : text) u.push_back(static_cast<char16_t>(c));
  return utf16ToUtf8(u);
}

}  // namespace kelvra
