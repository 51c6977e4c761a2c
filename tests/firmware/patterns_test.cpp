/*
 * Checks the shared regular expressions and the search for DATETIME lines, both through tables of
 * short texts. The first test asks whether a whole text matches a pattern. The second compares the
 * offsets that dateTimeLines returns with the expected text before and inside each value.
 */
#include "firmware/patterns.h"

#include <gtest/gtest.h>

namespace kelvra {
namespace {

TEST(Patterns, TableAnchorsWholeText) {
  const Patterns& p = patterns();
  struct Case {
    const char* name;
    // Points into the object returned by patterns(), so a row names its pattern without copying a
    // compiled expression.
    const std::regex* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"hex4 either case", &p.hex4Pattern, "0bFf", true},
      {"hex4 trailing newline", &p.hex4Pattern, "0BFF\n", false},
      {"hex8 seven digits", &p.hex8Pattern, "89A1897", false},
      {"hex64", &p.hex64Pattern, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       true},
      {"sensor model", &p.sensorModelPattern, "Orvell-QS-T1_a.b-c", true},
      {"sensor model of 66 characters", &p.sensorModelPattern,
       "Orvell-QS-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", false},
      {"sensor model in another case", &p.sensorModelPattern, "orvell-qs-T1", false},
      {"revision starting with a dot", &p.revisionPattern, ".1", false},
      {"sensor version of four numbers", &p.sensorVersionPattern, "1.2.3.4", true},
      {"sensor version of one number", &p.sensorVersionPattern, "1", false},
      {"sensor version of five numbers", &p.sensorVersionPattern, "1.2.3.4.5", false},
      {"application version", &p.appVersionPattern, "1.0.0", true},
      {"application version with a leading zero", &p.appVersionPattern, "1.01.0", false},
      {"application version of seven digits", &p.appVersionPattern, "1234567.0.0", false},
      {"serial with a dot", &p.serialPattern, "12345678.901", true},
      {"CRC marker with 0X", &p.crcMarkerPattern, "CRC32 0X89A1897F", true},
      {"CRC marker with a lower-case x", &p.crcMarkerPattern, "CRC32 0x89A1897F", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matches(*c.pattern, c.text), c.match);
  }
}

TEST(DateTimeLines, FindsEveryLineLikeTheMultiLinePattern) {
  // The byte-order mark stands in a literal of its own because a hex escape takes in every hex
  // digit that follows, and the D and A of DATETIME are hex digits.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> lines;  // text before and of the value
  } cases[] = {
      {"plain", "A=1\nDATETIME=123\nB=2\n", {{"DATETIME=", "123"}}},
      {"lower case, indented, blanks around =",
       "x=1\n \tdatetime \t= 5\r\n",
       {{" \tdatetime \t=", " 5"}}},
      {"two lines", "DATETIME=1\nDateTime=2", {{"DATETIME=", "1"}, {"DateTime=", "2"}}},
      {"byte-order mark before the key",
       "\xEF\xBB\xBF"
       "DATETIME=9\r\n",
       {{"\xEF\xBB\xBF"
         "DATETIME=",
         "9"}}},
      {"value stops at CR", "DATETIME=7\rX\n", {{"DATETIME=", "7"}}},
      {"key must start the line", "X DATETIME=1\n", {}},
      {"another key that begins alike", "DATETIMEZONE=1\n", {}},
      {"no = sign", "DATETIME\n", {}},
      {"empty value", "DATETIME=", {{"DATETIME=", ""}}},
      {"empty file", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = dateTimeLines(c.text);
    // Has to stop the row on a mismatch, since the loop indexes both lists with the same i.
    ASSERT_EQ(found.size(), c.lines.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      // Steps back from the value by the length of the expected prefix. In the first row the value
      // starts at 13 and "DATETIME=" has 9 bytes, so the line starts at 4, just after "A=1\n". The
      // value covers 13 up to but not including 16.
      const std::size_t lineStart = found[i].valueStart - c.lines[i].first.size();
      EXPECT_EQ(c.text.substr(lineStart, c.lines[i].first.size()), c.lines[i].first);
      EXPECT_EQ(c.text.substr(found[i].valueStart, found[i].valueEnd - found[i].valueStart),
                c.lines[i].second);
    }
  }
}

}  // namespace
}  // namespace kelvra
