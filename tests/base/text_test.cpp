#include "base/text.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelvra {
namespace {

TEST(Utf8ToUtf16, ConvertsValidTextAndRefusesMalformed) {
  struct Case {
    const char* name;
    std::string input;
    bool ok;
    std::u16string expected;
  } cases[] = {
      {"ascii", "E:\\", true, u"E:\\"},
      {"cyrillic", "Прибор", true, u"Прибор"},
      {"astral plane becomes a surrogate pair", "\xF0\x9F\x98\x80", true, u"\U0001F600"},
      {"embedded NUL is kept as a character", std::string("a\0b", 3), true,
       std::u16string(u"a\0b", 3)},
      {"overlong slash", "\xC0\xAF", false, u""},
      {"overlong three-byte form", "\xE0\x80\xAF", false, u""},
      {"encoded surrogate", "\xED\xA0\x80", false, u""},
      {"truncated sequence at the end", "abc\xD0", false, u""},
      {"stray continuation byte", "\x80", false, u""},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, u""},
      {"windows-1251 bytes are not UTF-8", "\xCF\xF0\xE8\xE1\xEE\xF0", false, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = utf8ToUtf16(c.input);
    ASSERT_EQ(got.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*got, c.expected);
    }
  }
}

TEST(Utf16ToUtf8, RoundTripsAndReplacesUnpairedSurrogates) {
  EXPECT_EQ(utf16ToUtf8(u"Прибор \U0001F600"), "Прибор \xF0\x9F\x98\x80");
  EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(utf16ToUtf8(u"x" + std::u16string(1, char16_t(0xDC00))), "x\xEF\xBF\xBD");
}

TEST(TrimSpace, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"ascii blanks and CR", " \t PID 0801\r", "PID 0801"},
      {"no-break space",
       "\xC2\xA0"
       "1.23\xC2\xA0",
       "1.23"},
      {"ideographic space and line separator", "\xE3\x80\x80x\xE2\x80\xA8", "x"},
      {"inner spaces are kept", " a b ", "a b"},
      {"zero-width space is not white space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
      {"a lone lead byte is not white space", "x\xC2", "x\xC2"},
      {"only spaces", " \xC2\x85 ", ""},
      // A cut U+2000-range lead took the byte after it for its third: the CR, or a digit.
      {"a cut sequence before a CR keeps its bytes", "\xE2\x80\r", "\xE2\x80"},
      {"a cut sequence does not take the digit after it",
       "\xE2\x80"
       "0123",
       "\xE2\x80"
       "0123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trimSpace(c.input), c.expected);
  }
}

TEST(AsciiCase, ChangesOnlyAsciiLetters) {
  EXPECT_EQ(asciiUpper("gw_sets 0x0a"), "GW_SETS 0X0A");
  EXPECT_EQ(asciiUpper("прибор"), "прибор");
  EXPECT_TRUE(equalsIgnoreAsciiCase("oarc_set", "OARC_SET"));
  EXPECT_FALSE(equalsIgnoreAsciiCase("OARC_SET", "OARC_SETS"));
}

TEST(HasControl, FindsC0ControlsAndDeleteOnly) {
  struct Case {
    const char* name;
    std::string text;
    bool control;
  } cases[] = {
      {"empty text", "", false},
      {"plain name", "user:p@ss word", false},
      {"tab counts", "a\tb", true},
      {"NUL inside", std::string("a\0b", 3), true},
      {"last C0 control", "\x1F", true},
      {"DEL", "pass\x7F", true},
      {"space is the first printable", " ", false},
      {"bytes of Cyrillic letters are not controls", "пароль", false},
      {"a lone high byte is not one either", "\x80\xFF", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hasControl(c.text), c.control);
  }
}

TEST(CollapseSpace, RunsBecomeOneBlankAndEndsGo) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"blanks and tabs between words", "  Результат \t  обновления  ", "Результат обновления"},
      {"carriage return at the end of a line", "Успешно\r", "Успешно"},
      {"no-break space counts as white space",
       "a\xC2\xA0\xC2\xA0"
       "b",
       "a b"},
      {"only white space", " \t\r ", ""},
      {"nothing to do", "ok", "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(collapseSpace(c.input), c.expected);
  }
}

TEST(EqualsIgnoreCase, FoldsCyrillicAndLatinLetters) {
  struct Case {
    const char* name;
    std::string a;
    std::string b;
    bool equal;
  } cases[] = {
      {"cyrillic capitals", "УСПЕШНО", "успешно", true},
      {"yo outside the main block", "ЁЛКА", "ёлка", true},
      {"latin", "Ok", "oK", true},
      {"different letters", "Успешно", "Успешна", false},
      {"different lengths", "Успешно", "Успешно!", false},
      {"invalid UTF-8 compares bytes", "\xC0", "\xC0", true},
      {"invalid UTF-8 is not folded", "\xC0", "\xE0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(equalsIgnoreCase(c.a, c.b), c.equal);
  }
}

TEST(Windows1251, MapsCyrillicAndReplacesTheRest) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"ascii is itself", "Result: 1\r\n", "Result: 1\r\n"},
      {"first and last letters", "\xC0\xDF\xE0\xFF", "АЯая"},
      {"yo in both cases", "\xA8\xB8", "Ёё"},
      {"other high bytes become U+FFFD", "\x80\xA0\xBF", "\uFFFD\uFFFD\uFFFD"},
      {"a whole word", "\xD3\xF1\xEF\xE5\xF8\xED\xEE", "Успешно"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(windows1251ToUtf8(c.input), c.expected);
  }
}

TEST(TakeLine, GivesEachLineOnceWithoutItsLineFeed) {
  struct Case {
    const char* name;
    std::string_view text;
    std::vector<std::string_view> lines;
  } cases[] = {
      {"no line at all", "", {}},
      {"last line without LF", "a\nb", {"a", "b"}},
      {"last line with LF: no empty line after it", "a\n", {"a"}},
      {"CR stays for the reader to drop", "a\r\nb\r\n", {"a\r", "b\r"}},
      {"empty lines are lines", "\n\nc", {"", "", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string_view rest = c.text;
    std::vector<std::string_view> got;
    while (!rest.empty()) got.push_back(takeLine(rest));
    EXPECT_EQ(got, c.lines);
  }
}

}  // namespace
}  // namespace kelvra
