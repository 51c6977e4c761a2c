/*
 * Parses major.minor text and compares two versions by major part first, then by minor. The
 * pattern check comes before the conversion, so signs, blanks and extra parts never reach the
 * number parser.
 */
#include "model/version.h"

#include <charconv>

#include "model/patterns.h"

namespace kelvra {

namespace {

bool parseDecimal(std::string_view text, int& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

ParsedVersion parseVersion(std::string_view text) {
  if (!matches(patterns().versionPattern, text)) return {};
  const std::size_t dot = text.find('.');
  ParsedVersion v;
  // The pattern limits both parts to 7 and 3 digits, so they always fit an int.
  if (!parseDecimal(text.substr(0, dot), v.major) || !parseDecimal(text.substr(dot + 1), v.minor)) {
    return {};
  }
  v.ok = true;
  return v;
}

int compareVersions(std::string_view a, std::string_view b) {
  const ParsedVersion va = parseVersion(a);
  const ParsedVersion vb = parseVersion(b);
  // Neither part is negative and the larger has at most 7 digits, so the subtraction cannot
  // overflow; only the sign of the result matters.
  if (va.major != vb.major) return va.major - vb.major;
  return va.minor - vb.minor;
}

}  // namespace kelvra
