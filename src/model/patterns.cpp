/*
 * Holds the table of patterns and a hand-written scanner for each. A scanner sets a Cursor at the
 * start of the text, takes its steps in order, gives up at the first failure and reports the group
 * only after the whole rule has matched. Callers pick an entry from patterns and pass it to
 * matches or markerValue, which differ in whether they ask for the group. The DATETIME pattern
 * searches line by line instead and shares its key scanner with dateTimeLines.
 */
#include "model/patterns.h"

#include <cstddef>

namespace kelvra {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUpperHex(char c) { return isDigit(c) || (c >= 'A' && c <= 'F'); }
bool isHex(char c) { return isUpperHex(c) || (c >= 'a' && c <= 'f'); }
bool isAlnum(char c) { return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isNameChar(char c) { return isAlnum(c) || c == '_' || c == '.' || c == '-'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// One forward pass over the text. Every step consumes greedily and never gives back: in each
// pattern below, what follows a repetition can never begin with a character the repetition
// takes, so greedy consumption finds the match whenever there is one.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool literal(std::string_view s) {
    // pos_ never passes the text size, so substr cannot throw; close to the end it yields a
    // shorter piece, which then compares unequal.
    if (text_.substr(pos_, s.size()) != s) return false;
    pos_ += s.size();
    return true;
  }
  // ASCII letters of `upper` in either case.
  bool literalIgnoringCase(std::string_view upper) {
    if (text_.size() - pos_ < upper.size()) return false;
    for (std::size_t i = 0; i < upper.size(); ++i) {
      const char c = text_[pos_ + i];
      if (c != upper[i] && !(upper[i] >= 'A' && upper[i] <= 'Z' && c == upper[i] - 'A' + 'a')) {
        return false;
      }
    }
    pos_ += upper.size();
    return true;
  }
  bool optional(std::string_view s) {
    (void)literal(s);
    return true;
  }
  // Between min and max characters of the class, as many as there are.
  bool run(bool (*in)(char), std::size_t min, std::size_t max) {
    // A run that is too short returns false with the position already moved, so a caller must give
    // up then and not try another rule from the same spot.
    std::size_t n = 0;
    while (pos_ < text_.size() && n < max && in(text_[pos_])) ++pos_, ++n;
    return n >= min;
  }
  bool atEnd() const { return pos_ == text_.size(); }
  std::size_t pos() const { return pos_; }
  std::string_view from(std::size_t start) const { return text_.substr(start, pos_ - start); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

constexpr std::size_t any = static_cast<std::size_t>(-1);

bool whole(Cursor& c, std::string_view text, std::string_view* group) {
  if (!c.atEnd()) return false;
  if (group) *group = text;
  return true;
}

bool hex4(std::string_view t, std::string_view* g) {
  Cursor c(t);
  // Reaching the maximum is no failure in itself: with five digits the run stops after four, and
  // whole then refuses the leftover one.
  return c.run(isHex, 4, 4) && whole(c, t, g);
}
bool hex8(std::string_view t, std::string_view* g) {
  Cursor c(t);
  return c.run(isHex, 8, 8) && whole(c, t, g);
}
bool hex64(std::string_view t, std::string_view* g) {
  Cursor c(t);
  return c.run(isHex, 64, 64) && whole(c, t, g);
}
bool version(std::string_view t, std::string_view* g) {
  Cursor c(t);
  return c.run(isDigit, 1, 7) && c.literal(".") && c.run(isDigit, 1, 3) && whole(c, t, g);
}
bool sensorModel(std::string_view t, std::string_view* g) {
  Cursor c(t);
  return c.literal("Orvell-QS-") && c.run(isAlnum, 1, 1) && c.run(isNameChar, 0, 54) &&
         whole(c, t, g);
}
bool revision(std::string_view t, std::string_view* g) {
  Cursor c(t);
  return c.run(isAlnum, 1, 1) && c.run(isNameChar, 0, 63) && whole(c, t, g);
}
bool sensorVersion(std::string_view t, std::string_view* g) {
  Cursor c(t);
  if (!c.run(isDigit, 1, 7)) return false;
  int parts = 0;
  std::string_view last;
  while (parts < 3 && c.literal(".")) {
    // Steps back over the dot just consumed, because the pattern's group includes it: 1.2.3 gives
    // .3 as the last repetition.
    const std::size_t start = c.pos() - 1;
    if (!c.run(isDigit, 1, 7)) return false;
    last = c.from(start);
    ++parts;
  }
  // At least one dotted part is needed, so 7 fails; 1.2.3.4.5 fails too, as the loop stops after
  // three parts and .5 is left over.
  if (parts == 0 || !c.atEnd()) return false;
  if (g) *g = last;  // a repeated group captures its last repetition
  return true;
}
// Rules with one group: the group's text is what the caller takes.
bool markerGroup(Cursor& c, std::size_t start, std::string_view* g) {
  const std::string_view value = c.from(start);
  if (!c.atEnd()) return false;
  if (g) *g = value;
  return true;
}
bool pidMarker(std::string_view t, std::string_view* g) {
  Cursor c(t);
  if (!c.literal("PID ")) return false;
  const std::size_t start = c.pos();
  return c.run(isUpperHex, 4, 4) && markerGroup(c, start, g);
}
bool verMarker(std::string_view t, std::string_view* g) {
  Cursor c(t);
  if (!c.literal("VER ")) return false;
  const std::size_t start = c.pos();
  return c.run(isDigit, 1, any) && c.literal(".") && c.run(isDigit, 1, any) &&
         markerGroup(c, start, g);
}
bool crcMarker(std::string_view t, std::string_view* g) {
  Cursor c(t);
  // X is no hexadecimal digit, so skipping 0X cannot eat part of the value: CRC32 0X89A1897F and
  // CRC 89A1897F both give 89A1897F.
  if (!c.literal("CRC") || !c.optional("32") || !c.literal(" ") || !c.optional("0X")) return false;
  const std::size_t start = c.pos();
  return c.run(isUpperHex, 8, 8) && markerGroup(c, start, g);
}
bool serial(std::string_view t, std::string_view* g) {
  Cursor c(t);
  // The result is ignored, since a minimum of 0 cannot fail; the count is read from the position.
  // 12345678.01 takes the dotted branch, while 9 digits, or 12 and more, fail the range test
  // below.
  c.run(isDigit, 0, 12);
  const std::size_t digits = c.pos();
  if (digits == 8 && c.literal(".")) return c.run(isDigit, 2, 3) && whole(c, t, g);
  return digits >= 10 && digits <= 11 && whole(c, t, g);
}
bool appNumber(Cursor& c) {
  // A leading zero ends the number at once, so 01.2.3 fails at the missing dot; other numbers have
  // at most six digits.
  if (c.literal("0")) return true;
  return c.run([](char ch) { return ch >= '1' && ch <= '9'; }, 1, 1) && c.run(isDigit, 0, 5);
}
bool appVersion(std::string_view t, std::string_view* g) {
  Cursor c(t);
  const std::size_t start = c.pos();
  if (!appNumber(c)) return false;
  const std::string_view major = c.from(start);
  if (!c.literal(".") || !appNumber(c) || !c.literal(".") || !appNumber(c) || !c.atEnd()) {
    return false;
  }
  if (g) *g = major;
  return true;
}

// The key part of a DATETIME line at the start of `line`: its length, or zero.
std::size_t dateTimeKey(std::string_view line) {
  Cursor c(line);
  c.optional("\xEF\xBB\xBF");  // U+FEFF in UTF-8
  c.run(isBlank, 0, any);
  if (!c.literalIgnoringCase("DATETIME")) return 0;
  c.run(isBlank, 0, any);
  // Zero is free to mean no match, as the shortest key part, DATETIME=, is 9 bytes long.
  return c.literal("=") ? c.pos() : 0;
}

// Search semantics, like the multi-line pattern: some line of the text is a DATETIME line; the
// group is the first such line's key part.
bool dateTimeLine(std::string_view t, std::string_view* g) {
  const auto lines = dateTimeLines(t);
  if (lines.empty()) return false;
  if (g) {
    // Searches backwards from the equals sign for the LF before the line. In A=1, LF, DATETIME=x
    // the value starts at 13 and the LF is at 3, so the group runs from 4 up to 13.
    const std::size_t lineStart = t.rfind('\n', lines[0].valueStart - 1);
    const std::size_t start = lineStart == std::string_view::npos ? 0 : lineStart + 1;
    *g = t.substr(start, lines[0].valueStart - start);
  }
  return true;
}

// Each entry pairs a literal with its scanner. Nothing in this table ties the two together, so a
// change to one has to be made in the other as well.
constexpr Patterns table{
    .hex4Pattern = {R"(^[0-9A-Fa-f]{4}$)", hex4},
    .hex8Pattern = {R"(^[0-9A-Fa-f]{8}$)", hex8},
    .hex64Pattern = {R"(^[0-9A-Fa-f]{64}$)", hex64},
    .versionPattern = {R"(^[0-9]{1,7}\.[0-9]{1,3}$)", version},
    .sensorModelPattern = {R"(^Orvell-QS-[A-Za-z0-9][A-Za-z0-9_.-]{0,54}$)", sensorModel},
    .revisionPattern = {R"(^[A-Za-z0-9][A-Za-z0-9_.-]{0,63}$)", revision},
    .sensorVersionPattern = {R"(^[0-9]{1,7}(\.[0-9]{1,7}){1,3}$)", sensorVersion},
    .pidMarkerPattern = {R"(^PID ([0-9A-F]{4})$)", pidMarker},
    .verMarkerPattern = {R"(^VER ([0-9]+\.[0-9]+)$)", verMarker},
    .crcMarkerPattern = {R"(^CRC(?:32)? (?:0X)?([0-9A-F]{8})$)", crcMarker},
    .serialPattern = {R"(^(?:[0-9]{8}\.[0-9]{2,3}|[0-9]{10,11})$)", serial},
    .dateTimeLinePattern = {R"((?im)^((?:\x{FEFF})?[ \t]*DATETIME[ \t]*=)[^\r\n]*)", dateTimeLine},
    .appVersionPattern = {R"(^(0|[1-9][0-9]{0,5})\.(0|[1-9][0-9]{0,5})\.(0|[1-9][0-9]{0,5})$)",
                          appVersion},
};

}  // namespace

const Patterns& patterns() { return table; }

bool matches(const Pattern& pattern, std::string_view text) { return pattern.scan(text, nullptr); }

std::string markerValue(const Pattern& pattern, std::string_view name) {
  std::string_view group;
  if (!pattern.scan(name, &group)) return {};
  return std::string(group);
}

std::vector<DateTimeLine> dateTimeLines(std::string_view text) {
  std::vector<DateTimeLine> found;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (const std::size_t key = dateTimeKey(line); key != 0) {
      // Offsets within the line become offsets within the text by adding start. For DATETIME=1,
      // CR, LF at the start of the text, the key part is 9 bytes and the CR is at 10, so the value
      // spans 9 up to 10.
      std::size_t valueEnd = line.find('\r', key);
      if (valueEnd == std::string_view::npos) valueEnd = line.size();
      found.push_back({start + key, start + valueEnd});
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return found;
}

}  // namespace kelvra
