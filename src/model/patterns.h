// Every pattern of the program, fixed at build time and read-only after.
//
// Each pattern is written down as its literal, in the usual regular-expression syntax, and is
// matched by a small scanner written for it. The scanners walk the text once with bounded
// lookahead: no recursion and no backtracking, so a 64 KiB line costs one pass and a few words
// of stack, which a general-purpose engine cannot promise. The literals stay next to them as the
// definition the tests check the scanners against.
//
// Patterns are anchored at the very start and end of the text, so a trailing newline fails;
// they match the bytes of UTF-8 text with ASCII character classes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvra {

struct Pattern {
  const char* literal;
  // Whether the text contains a match (the patterns but one are anchored at both ends); on a
  // match, the text of the first group, or of the whole match when there is no group.
  bool (*scan)(std::string_view text, std::string_view* group);
};

struct Patterns {
  Pattern hex4Pattern;           // PID of a catalog entry or of a device asked about
  Pattern hex8Pattern;           // CRC of a catalog entry
  Pattern hex64Pattern;          // SHA-256 text; download ticket
  Pattern versionPattern;        // firmware version major.minor
  Pattern sensorModelPattern;    // model of a sensor entry
  Pattern revisionPattern;       // hardware revision of a sensor entry
  Pattern sensorVersionPattern;  // version of a sensor entry
  Pattern pidMarkerPattern;      // data-volume marker "PID 0801"
  Pattern verMarkerPattern;      // data-volume marker "VER 1.23"
  Pattern crcMarkerPattern;      // data-volume marker "CRC32 0X89A1897F"
  Pattern serialPattern;         // device serial number
  Pattern dateTimeLinePattern;   // a DATETIME line of SETTINGS.TXT; see dateTimeLines
  Pattern appVersionPattern;     // the application's own version
};

// The table is a constant: nothing to build at start-up and nothing destroyed at exit, so any
// thread may use it for as long as the process runs.
[[nodiscard]] const Patterns& patterns();

[[nodiscard]] bool matches(const Pattern& pattern, std::string_view text);

// The text of the pattern's first group, or empty text when the name does not match.
[[nodiscard]] std::string markerValue(const Pattern& pattern, std::string_view name);

// A DATETIME line of SETTINGS.TXT: at the start of a line an optional byte-order mark, blanks,
// the key in any letter case, blanks and "=", then the value up to CR, LF or the end.
struct DateTimeLine {
  std::size_t valueStart;  // just after the "="
  std::size_t valueEnd;    // at the CR, the LF or the end of the text
};
// Every DATETIME line of the text, in order; lines end at LF.
[[nodiscard]] std::vector<DateTimeLine> dateTimeLines(std::string_view text);

}  // namespace kelvra
