/*
 * Checks how a text is broken into lines for a box of given width and line count, and how status
 * and detail are joined for copying. The fitting takes its measuring function as a parameter, so a
 * fixed width per character replaces real fonts here and each expected line can be worked out by
 * counting.
 */
#include "desktop/text_fit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvra {
namespace {

// Ten pixels a character, whatever its UTF-8 length: Cyrillic letters must count as one.
int tenPerCharacter(std::string_view text) {
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a two-byte Cyrillic letter
  // or the three-byte ellipsis adds 10 once.
  int characters = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
  }
  return characters * 10;
}

TEST(FitLines, WholeLinesAndAnEllipsisForTheRest) {
  using Lines = std::vector<std::string>;
  // A width of 50 holds five characters. In "aa bb cc dd ee" the second and last line would have
  // to hold "cc dd ee", so it is cut to "cc d" plus the ellipsis, again five. The no-break space
  // counts as a character but is no place to break.
  struct Case {
    const char* name;
    std::string text;
    int width;
    int maxLines;
    Lines want;
  } cases[] = {
      {"a short text stays one line", "ab cd", 100, 2, {"ab cd"}},
      {"breaks at the space before the word that does not fit", "aaa bbb ccc", 70, 3,
       {"aaa bbb", "ccc"}},
      {"a line exactly as wide as the box fits", "aaaa bbbb", 40, 2, {"aaaa", "bbbb"}},
      {"Cyrillic is measured by characters, not bytes", "Прибор подключён", 60, 3,
       {"Прибор", "подклю", "чён"}},
      {"a word longer than a line is broken between characters", "abcdefghij", 40, 5,
       {"abcd", "efgh", "ij"}},
      {"too many lines: the last shown ends with an ellipsis", "aa bb cc dd ee", 50, 2,
       {"aa bb", "cc d\u2026"}},
      {"the ellipsis takes the room of the last characters", "aaaaa bbbbb ccccc", 50, 2,
       {"aaaaa", "bbbb\u2026"}},
      {"a line break in the text starts a new line", "ab\r\ncd", 100, 3, {"ab", "cd"}},
      {"runs of spaces do not make empty lines", "ab    cd", 20, 3, {"ab", "cd"}},
      {"the no-break space keeps its words together", "В\u00A0каталоге есть", 100, 2,
       {"В\u00A0каталоге", "есть"}},
      {"no room: nothing", "ab", 0, 2, {}},
      {"no lines: nothing", "ab", 100, 0, {}},
      {"an empty text has no lines", "", 100, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fitLines(c.text, c.width, c.maxLines, tenPerCharacter), c.want);
  }
}

// The line break is put in only between two nonempty parts, so a lone status or detail is copied
// without a stray one. The 300 characters show that the detail is copied in full, not as fitted to
// the label.
TEST(CopiedText, TheStatusAndTheWholeDetail) {
  desktopContent c;
  c.status = "Операция остановлена";
  c.detail = std::string(300, 'x');
  EXPECT_EQ(copiedText(c), "Операция остановлена\r\n" + std::string(300, 'x'));
  c.detail.clear();
  EXPECT_EQ(copiedText(c), "Операция остановлена");
  c.status.clear();
  c.detail = "только подробности";
  EXPECT_EQ(copiedText(c), "только подробности");
}

}  // namespace
}  // namespace kelvra
