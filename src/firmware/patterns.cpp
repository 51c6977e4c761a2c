#include "firmware/patterns.h"

namespace kelvra {

namespace {

// ECMAScript without the multiline flag anchors ^ and $ at the ends of the whole text,
// and [0-9] and [A-F] are ASCII classes, so these literals keep their meaning.
std::regex compile(const char* literal) { return std::regex(literal, std::regex::ECMAScript); }

}  // namespace

const Patterns& patterns() {
  static const Patterns table{
      .versionPattern = compile(R"(^[0-9]{1,7}\.[0-9]{1,3}$)"),
      .pidMarkerPattern = compile(R"(^PID ([0-9A-F]{4})$)"),
      .verMarkerPattern = compile(R"(^VER ([0-9]+\.[0-9]+)$)"),
      .crcMarkerPattern = compile(R"(^CRC(?:32)? (?:0X)?([0-9A-F]{8})$)"),
      .serialPattern = compile(R"(^(?:[0-9]{8}\.[0-9]{2,3}|[0-9]{10,11})$)"),
  };
  return table;
}

bool matches(const std::regex& pattern, std::string_view text) {
  return std::regex_search(text.begin(), text.end(), pattern);
}

std::string markerValue(const std::regex& pattern, std::string_view name) {
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(name.begin(), name.end(), m, pattern) || m.size() < 2) return {};
  return m[1].str();
}

}  // namespace kelvra
