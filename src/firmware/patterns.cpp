#include "firmware/patterns.h"

namespace kelvra {

namespace {

// ECMAScript without the multiline flag anchors ^ and $ at the ends of the whole text, and
// its classes here are ASCII ranges, so the literals keep their meaning.
std::regex compile(const char* literal, std::regex::flag_type extra = std::regex::flag_type{}) {
  return std::regex(literal, std::regex::ECMAScript | extra);
}

}  // namespace

const Patterns& patterns() {
  static const Patterns table{
      .hex4Pattern = compile(R"(^[0-9A-Fa-f]{4}$)"),
      .hex8Pattern = compile(R"(^[0-9A-Fa-f]{8}$)"),
      .hex64Pattern = compile(R"(^[0-9A-Fa-f]{64}$)"),
      .versionPattern = compile(R"(^[0-9]{1,7}\.[0-9]{1,3}$)"),
      .sensorModelPattern = compile(R"(^Orvell-QS-[A-Za-z0-9][A-Za-z0-9_.-]{0,54}$)"),
      .revisionPattern = compile(R"(^[A-Za-z0-9][A-Za-z0-9_.-]{0,63}$)"),
      .sensorVersionPattern = compile(R"(^[0-9]{1,7}(\.[0-9]{1,7}){1,3}$)"),
      .pidMarkerPattern = compile(R"(^PID ([0-9A-F]{4})$)"),
      .verMarkerPattern = compile(R"(^VER ([0-9]+\.[0-9]+)$)"),
      .crcMarkerPattern = compile(R"(^CRC(?:32)? (?:0X)?([0-9A-F]{8})$)"),
      .serialPattern = compile(R"(^(?:[0-9]{8}\.[0-9]{2,3}|[0-9]{10,11})$)"),
      // The multi-line "(?im)^((?:\x{FEFF})?[ \t]*DATETIME[ \t]*=)[^\r\n]*" applied to one line
      // at a time: U+FEFF as its UTF-8 bytes, the key's letters without regard to ASCII case.
      .dateTimeLinePattern =
          compile("^((?:\xEF\xBB\xBF)?[ \t]*DATETIME[ \t]*=)[^\r\n]*", std::regex::icase),
      .appVersionPattern =
          compile(R"(^(0|[1-9][0-9]{0,5})\.(0|[1-9][0-9]{0,5})\.(0|[1-9][0-9]{0,5})$)"),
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

std::vector<DateTimeLine> dateTimeLines(std::string_view text) {
  std::vector<DateTimeLine> found;
  const std::regex& pattern = patterns().dateTimeLinePattern;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    std::match_results<std::string_view::const_iterator> m;
    if (std::regex_search(line.begin(), line.end(), m, pattern)) {
      found.push_back({start + static_cast<std::size_t>(m.length(1)),
                       start + static_cast<std::size_t>(m.length(0))});
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return found;
}

}  // namespace kelvra
