/*
 * Holds the hand-written pattern scanners to the regular expression literals stored beside them.
 * Fixed tables pin the known edge cases, then random texts are given both to a scanner and to
 * std::regex, and the two must agree on the match and on the captured value. The search for
 * DATETIME lines is treated the same way, with a reference that works line by line. A last group
 * feeds texts of 64 KiB to the scanners on a small stack, where std::regex is deliberately not
 * used.
 */
#include "model/patterns.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "support/small_stack.h"

namespace kelvra {
namespace {

// A pattern must cover the text from its first to its last byte. A trailing newline is therefore a
// mismatch, and so is one digit too many or too few.
TEST(Patterns, TableAnchorsWholeText) {
  const Patterns& p = patterns();
  struct Case {
    const char* name;
    const Pattern* pattern;
    // A std::string, not a C string, because one text contains a NUL and must keep its length of
    // 4. Its literal is split in two, since "\01" in one piece would be read as a single octal
    // escape.
    std::string text;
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
      {"CRC marker without 32", &p.crcMarkerPattern, "CRC 89A1897F", true},
      {"CRC marker with lower-case digits", &p.crcMarkerPattern, "CRC 89a1897f", false},
      {"hex64 of 63 digits", &p.hex64Pattern, std::string(63, 'a'), false},
      {"hex64 of 65 digits", &p.hex64Pattern, std::string(65, 'a'), false},
      {"version of seven and three digits", &p.versionPattern, "1234567.123", true},
      {"version of eight digits", &p.versionPattern, "12345678.1", false},
      {"version of four minor digits", &p.versionPattern, "1.1234", false},
      {"serial of eleven digits", &p.serialPattern, "12345678901", true},
      {"serial of twelve digits", &p.serialPattern, "123456789012", false},
      {"serial of nine digits", &p.serialPattern, "123456789", false},
      {"serial with a dot after nine digits", &p.serialPattern, "123456789.01", false},
      {"serial with four digits after the dot", &p.serialPattern, "12345678.9012", false},
      {"marker version of many digits", &p.verMarkerPattern, "VER 00000001.0000002", true},
      {"revision of 65 characters", &p.revisionPattern, std::string(65, 'r'), false},
      {"NUL inside a PID", &p.hex4Pattern,
       std::string("08\0"
                   "1",
                   4),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matches(*c.pattern, c.text), c.match);
  }
}

// The value comes back as written: leading and trailing zeros stay, and the optional "32" and "0X"
// of a CRC marker are left out. A text that does not match, such as a CRC of seven digits, gives
// an empty value.
TEST(Patterns, MarkerValueIsTheFirstGroup) {
  const Patterns& p = patterns();
  EXPECT_EQ(markerValue(p.pidMarkerPattern, "PID 0801"), "0801");
  EXPECT_EQ(markerValue(p.verMarkerPattern, "VER 01.230"), "01.230");
  EXPECT_EQ(markerValue(p.crcMarkerPattern, "CRC32 0X89A1897F"), "89A1897F");
  EXPECT_EQ(markerValue(p.crcMarkerPattern, "CRC 0X89A1897"), "");
}

// The literals are the definition; the scanners must agree with a general-purpose engine on
// every text. std::regex serves as that engine here, on short texts where its recursion is
// harmless: random texts made of the fragments each pattern cares about, so that near misses
// around every count and every optional part come up many times.
TEST(Patterns, ScannersAgreeWithTheirLiterals) {
  const Patterns& p = patterns();
  struct Case {
    const char* name;
    const Pattern* pattern;
    std::vector<std::string> fragments;
    // The largest number of fragments joined into one text. It is chosen so that texts can fall on
    // both sides of a pattern's length: hex4 goes up to 6 pieces, and hex64 reaches 64 digits with
    // four of its 16-digit pieces and can overshoot with six.
    int maxFragments;
  } cases[] = {
      {"hex4", &p.hex4Pattern, {"0", "9", "a", "F", "g", "G", "\n", " "}, 6},
      {"hex8", &p.hex8Pattern, {"0", "9", "a", "F", "g", "\n"}, 10},
      {"hex64", &p.hex64Pattern, {"0123456789abcdef", "0", "A", "g", "\n"}, 6},
      {"version", &p.versionPattern, {"0", "1", "9", ".", "x", "\n"}, 14},
      {"sensor model",
       &p.sensorModelPattern,
       {"Orvell-QS-", "a", "Z", "9", "_", ".", "-", "+", "orvell"},
       8},
      {"revision",
       &p.revisionPattern,
       {"a", "Z", "9", "_", ".", "-", " ", "0123456789abcdefABCDEF"},
       8},
      {"sensor version", &p.sensorVersionPattern, {"1", "0", "1234567", ".", "a", "\n"}, 12},
      {"PID marker", &p.pidMarkerPattern, {"PID", " ", "0", "8", "F", "f", "PID 08", "\n"}, 6},
      {"VER marker", &p.verMarkerPattern, {"VER ", "VER", " ", "1", "0", ".", "x"}, 8},
      {"CRC marker",
       &p.crcMarkerPattern,
       {"CRC", "32", " ", "0X", "0x", "0", "8", "A", "F", "1234"},
       10},
      {"serial", &p.serialPattern, {"1", "0", "9", ".", "12345678", "x", "\n"}, 14},
      {"application version", &p.appVersionPattern, {"0", "1", "9", "123456", ".", "01", "x"}, 10},
  };
  // A fixed seed repeats the same texts on each run with the same standard library. All the rows
  // draw from this one generator, so adding, removing or reordering rows changes the texts of the
  // rows after them.
  std::mt19937 random(20261215);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built from the literal inside the pattern itself, so a changed literal without a matching
    // change to its scanner shows up here.
    const std::regex oracle(c.pattern->literal, std::regex::ECMAScript);
    for (int i = 0; i < 5000; ++i) {
      std::string text;
      // Zero is a possible count, so the empty text is tried as well.
      const int n = std::uniform_int_distribution<int>(0, c.maxFragments)(random);
      for (int k = 0; k < n; ++k) {
        text += c.fragments[std::uniform_int_distribution<std::size_t>(
            0, c.fragments.size() - 1)(random)];
      }
      std::smatch m;
      // A search, not a whole-text match: the anchoring has to come from the literal, as it is
      // part of what is being compared.
      const bool expected = std::regex_search(text, m, oracle);
      ASSERT_EQ(matches(*c.pattern, text), expected) << "text \"" << text << "\"";
      // Only a literal with a capture group has a value to compare, and only when the text
      // matched.
      if (expected && oracle.mark_count() > 0) {
        ASSERT_EQ(markerValue(*c.pattern, text), m[1].str()) << "text \"" << text << "\"";
      }
    }
  }
}

// What the multi-line pattern means, applied one line at a time by the general engine.
std::vector<DateTimeLine> dateTimeLinesByRegex(std::string_view text) {
  // Group 1 takes everything up to and including the equals sign: an optional byte-order mark,
  // blanks, the key in any letter case, and more blanks. The rest of the match is the value, which
  // stops at a CR even when more text follows on the line.
  static const std::regex pattern("^((?:\xEF\xBB\xBF)?[ \t]*DATETIME[ \t]*=)[^\r\n]*",
                                  std::regex::ECMAScript | std::regex::icase);
  std::vector<DateTimeLine> found;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string line(text.substr(start, end - start));
    std::smatch m;
    if (std::regex_search(line, m, pattern)) {
      // The match starts at the first byte of the line, so its lengths serve as offsets into the
      // line. In "A=1\nDATETIME=123" the second line starts at 4, group 1 is 9 bytes long and the
      // whole match 12, giving a value from 13 to 16. The end is exclusive and offsets count
      // bytes, so a byte-order mark adds 3.
      found.push_back({start + static_cast<std::size_t>(m.length(1)),
                       start + static_cast<std::size_t>(m.length(0))});
    }
    // Checked after the line has been examined, so a last line without a newline is still
    // searched. After a final newline the loop runs once more on an empty line, which cannot
    // match.
    if (end == text.size()) break;
    start = end + 1;
  }
  return found;
}

TEST(DateTimeLines, AgreeWithTheLiteralOnRandomTexts) {
  // Includes near misses such as a key without its last letter and a byte-order mark without its
  // last byte. The NUL is built with an explicit length because the literal "\0" would convert to
  // an empty string.
  const std::vector<std::string> fragments = {
      "DATETIME", "datetime",   "DateTime",     "DATETIM",
      "=",        " ",          "\t",           "\r",
      "\n",       "\r\n",       "\xEF\xBB\xBF", "\xEF\xBB",
      "x",        "1767236400", "\xD0\x94",     std::string(1, '\0')};
  std::mt19937 random(1767236400);
  for (int i = 0; i < 10000; ++i) {
    std::string text;
    const int n = std::uniform_int_distribution<int>(0, 12)(random);
    for (int k = 0; k < n; ++k) {
      text +=
          fragments[std::uniform_int_distribution<std::size_t>(0, fragments.size() - 1)(random)];
    }
    const auto expected = dateTimeLinesByRegex(text);
    const auto found = dateTimeLines(text);
    // The counts must agree before the loop below, which uses the index of one list in the other.
    ASSERT_EQ(found.size(), expected.size()) << "text \"" << text << "\"";
    for (std::size_t k = 0; k < found.size(); ++k) {
      ASSERT_EQ(found[k].valueStart, expected[k].valueStart) << "text \"" << text << "\"";
      ASSERT_EQ(found[k].valueEnd, expected[k].valueEnd) << "text \"" << text << "\"";
    }
  }
}

// SETTINGS.TXT may hold 64 KiB, and a power loss can leave a line of NUL bytes or a value that
// runs to the end of the file. Every pattern must handle such text in one pass with a small
// stack: the test runs on a thread of 1 MiB, so a matcher that recurses per character ends
// the test program here.
TEST(Patterns, LongTextsOnASmallStack) {
  constexpr std::size_t size = 65536;
  const Patterns& p = patterns();
  const std::string digits(size, '7');
  const std::string nuls(size, '\0');
  // The key and equals sign take 9 bytes, so the text is exactly 65536 bytes long and the value
  // runs from 9 to its very end, with no newline to stop it.
  const std::string longValue = "DATETIME=" + std::string(size - 9, 'x');
  // Adds up to the full size as well: 4 + 32768 + 1 + 32763 = 65536. The marker puts no limit on
  // its digits, so this text must match and the scanner has to walk through all of it.
  const std::string longVer =
      "VER " + std::string(size / 2, '1') + "." + std::string(size / 2 - 5, '2');
  // The line before takes 17 bytes, the key part 11 and the final CR LF 2, hence the 30
  // subtracted. The NUL bytes belong to the value, which ends just before the CR.
  const std::string longLine =
      "FW_VERSION=1.23\r\n datetime =" + std::string(size - 30, '\0') + "\r\n";
  struct Case {
    const char* name;
    const Pattern* pattern;
    // A pointer, so that many rows can share one long text without copying it.
    const std::string* text;
    bool match;
  } cases[] = {
      {"hex4", &p.hex4Pattern, &digits, false},
      {"hex8", &p.hex8Pattern, &digits, false},
      {"hex64", &p.hex64Pattern, &digits, false},
      {"version", &p.versionPattern, &digits, false},
      {"sensor model", &p.sensorModelPattern, &digits, false},
      {"revision", &p.revisionPattern, &digits, false},
      {"sensor version", &p.sensorVersionPattern, &digits, false},
      {"PID marker", &p.pidMarkerPattern, &digits, false},
      {"VER marker of 64 KiB", &p.verMarkerPattern, &longVer, true},
      {"CRC marker", &p.crcMarkerPattern, &digits, false},
      {"serial", &p.serialPattern, &digits, false},
      {"application version", &p.appVersionPattern, &digits, false},
      {"serial of NUL bytes", &p.serialPattern, &nuls, false},
      {"DATETIME line of 64 KiB", &p.dateTimeLinePattern, &longValue, true},
  };
  // The texts are captured by reference and must stay alive until the run is over. A failing
  // ASSERT in here leaves only the lambda, not the test around it.
  test::runOnSmallStack([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(matches(*c.pattern, *c.text), c.match);
    }
    const auto value = dateTimeLines(longValue);
    ASSERT_EQ(value.size(), 1u);
    EXPECT_EQ(value[0].valueStart, 9u);
    EXPECT_EQ(value[0].valueEnd, size);
    const auto line = dateTimeLines(longLine);
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].valueEnd, longLine.size() - 2);
    EXPECT_TRUE(dateTimeLines(nuls).empty());
  });
}

TEST(DateTimeLines, FindsEveryLineLikeTheMultiLinePattern) {
  struct Case {
    const char* name;
    std::string text;
    // One pair for each line expected, in the order of the text; an empty list means that nothing
    // may be found.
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
    ASSERT_EQ(found.size(), c.lines.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      // Stepping back from the value by the length of the expected prefix must land on the start
      // of the line. In the indented case the value starts at 17 and the prefix has 13 bytes,
      // which gives 4, right after "x=1\n".
      const std::size_t lineStart = found[i].valueStart - c.lines[i].first.size();
      EXPECT_EQ(c.text.substr(lineStart, c.lines[i].first.size()), c.lines[i].first);
      // An empty value has equal start and end offsets. It may sit at the very end of the text,
      // where substr still returns an empty string.
      EXPECT_EQ(c.text.substr(found[i].valueStart, found[i].valueEnd - found[i].valueStart),
                c.lines[i].second);
    }
  }
}

}  // namespace
}  // namespace kelvra
