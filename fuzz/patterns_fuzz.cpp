// Text from a device or the network against every pattern. The first byte picks a pattern, the
// rest is the text. Short texts are checked against a general-purpose engine compiled from the
// pattern's literal (harmless at that length); texts of any length, SETTINGS.TXT sized ones
// included, go through the identity and DATETIME readers, which must finish in one pass
// whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "device/identity.h"
#include "fuzz_support.h"
#include "model/patterns.h"

namespace {

using namespace kelvra;

const std::vector<const Pattern*>& anchored() {
  const Patterns& p = patterns();
  static const std::vector<const Pattern*> list = {
      &p.hex4Pattern,        &p.hex8Pattern,      &p.hex64Pattern,         &p.versionPattern,
      &p.sensorModelPattern, &p.revisionPattern,  &p.sensorVersionPattern, &p.pidMarkerPattern,
      &p.verMarkerPattern,   &p.crcMarkerPattern, &p.serialPattern,        &p.appVersionPattern};
  return list;
}

void checkAnchored(const Pattern& pattern, const std::string& text) {
  const std::regex oracle(pattern.literal, std::regex::ECMAScript);
  std::smatch m;
  const bool expected = std::regex_search(text, m, oracle);
  if (matches(pattern, text) != expected) violated(pattern.literal);
  if (expected && oracle.mark_count() > 0 && markerValue(pattern, text) != m[1].str()) {
    violated(pattern.literal);
  }
}

void checkDateTimeLines(const std::string& text) {
  static const std::regex line("^((?:\xEF\xBB\xBF)?[ \t]*DATETIME[ \t]*=)[^\r\n]*",
                               std::regex::ECMAScript | std::regex::icase);
  std::vector<DateTimeLine> expected;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string one = text.substr(start, end - start);
    std::smatch m;
    if (std::regex_search(one, m, line)) {
      expected.push_back({start + static_cast<std::size_t>(m.length(1)),
                          start + static_cast<std::size_t>(m.length(0))});
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  const auto found = dateTimeLines(text);
  if (found.size() != expected.size()) violated("DATETIME line count");
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (found[i].valueStart != expected[i].valueStart ||
        found[i].valueEnd != expected[i].valueEnd) {
      violated("DATETIME line bounds");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t pick = data[0] % (anchored().size() + 1);
  if (text.size() <= 256) {
    if (pick < anchored().size()) {
      checkAnchored(*anchored()[pick], text);
    } else {
      checkDateTimeLines(text);
    }
  }
  // Any length: these must neither crash nor take more than one pass.
  (void)dateTimeLines(text);
  (void)settingsIdentity(text, "E:\\");
  for (const Pattern* p : anchored()) (void)markerValue(*p, text);
  return 0;
}
