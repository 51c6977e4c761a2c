/*
 * Breaks text into lines of a limited pixel width and builds the text for the clipboard. fitLines
 * splits its input at line feeds and hands each paragraph to wrapParagraph, which appends finished
 * lines to one shared vector; only after that are the line limit and the ellipsis applied. Widths
 * come from the caller's measure function, so nothing here depends on a font.
 */
#include "desktop/text_fit.h"

#include <algorithm>

namespace kelvra {

namespace {

// Length of the UTF-8 sequence that starts with this byte; 1 for a stray byte, so that broken
// text still moves forward.
std::size_t sequenceLength(unsigned char lead) {
  // A byte of 0xF8 or more fails this test and gets 1 from the next line; a continuation byte,
  // 0x80 to 0xBF, falls through to the last return.
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Where the last character of `text` begins.
std::size_t lastCharacter(std::string_view text) {
  std::size_t at = text.size();
  while (at > 0) {
    --at;
    // Continuation bytes look like 10xxxxxx, so the walk back ends at the first byte that does
    // not. For "a…", four bytes long, the result is 1.
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) break;
  }
  return at;
}

// The longest prefix of `word` of whole characters that fits, but at least one character.
std::size_t fittingPrefix(std::string_view word, int width, const MeasureText& measure) {
  std::size_t fits = 0;
  for (std::size_t at = 0; at < word.size();) {
    const std::size_t next =
        std::min(word.size(), at + sequenceLength(static_cast<unsigned char>(word[at])));
    // The whole prefix is measured each time, since the widths of single characters need not add
    // up to the width of the run.
    if (measure(word.substr(0, next)) > width) break;
    fits = next;
    at = next;
  }
  // A result of 0 would leave the word unchanged in wrapParagraph, whose loop would then never
  // end.
  if (fits == 0 && !word.empty()) {
    fits = std::min(word.size(), sequenceLength(static_cast<unsigned char>(word[0])));
  }
  return fits;
}

void wrapParagraph(std::string_view paragraph, int width, const MeasureText& measure,
                   std::vector<std::string>& lines) {
  std::string line;
  std::size_t at = 0;
  while (at < paragraph.size()) {
    const std::size_t space = paragraph.find(' ', at);
    std::string_view word =
        paragraph.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at);
    at = space == std::string_view::npos ? paragraph.size() : space + 1;
    // Two spaces in a row give an empty word, so runs of spaces shrink to one and leading spaces
    // vanish.
    if (word.empty()) continue;
    while (!word.empty()) {
      std::string candidate = line.empty() ? std::string(word) : line + " " + std::string(word);
      if (measure(candidate) <= width) {
        line = std::move(candidate);
        break;
      }
      if (!line.empty()) {
        lines.push_back(std::move(line));
        line.clear();
        // The word is not used up yet: the next pass tries it alone on the emptied line.
        continue;
      }
      // Alone on its line and still too wide: broken between characters.
      const std::size_t prefix = fittingPrefix(word, width, measure);
      // The word was already measured as too wide, so this is a single character wider than the
      // line; it is kept and overflows.
      if (prefix == word.size()) {
        line = std::string(word);
        break;
      }
      lines.emplace_back(word.substr(0, prefix));
      word.remove_prefix(prefix);
    }
  }
  // An empty paragraph adds nothing, so blank lines in the text do not appear in the result.
  if (!line.empty()) lines.push_back(std::move(line));
}

}  // namespace

std::vector<std::string> fitLines(std::string_view text, int width, int maxLines,
                                  const MeasureText& measure) {
  std::vector<std::string> lines;
  if (width <= 0 || maxLines <= 0) return lines;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = text.find('\n', at);
    std::string_view paragraph =
        text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (!paragraph.empty() && paragraph.back() == '\r') paragraph.remove_suffix(1);
    wrapParagraph(paragraph, width, measure, lines);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  if (lines.size() <= static_cast<std::size_t>(maxLines)) return lines;
  lines.resize(static_cast<std::size_t>(maxLines));
  std::string& last = lines.back();
  // With one unit per character and a width of 5, "abcde" becomes "abcd…". If even the ellipsis is
  // too wide, it ends up alone on the line.
  while (!last.empty() && measure(last + std::string(ellipsis)) > width) {
    last.erase(lastCharacter(last));
  }
  while (!last.empty() && last.back() == ' ') last.pop_back();
  last += ellipsis;
  return lines;
}

// The line break goes in only between two non-empty parts, so a lone status or detail has no stray
// CR LF.
std::string copiedText(const desktopContent& c) {
  std::string text = c.status;
  if (!c.detail.empty()) {
    if (!text.empty()) text += "\r\n";
    text += c.detail;
  }
  return text;
}

}  // namespace kelvra
