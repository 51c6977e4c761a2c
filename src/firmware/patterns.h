// Every regular expression of the program, compiled once at start-up and read-only after.
// Patterns are anchored at the very start and end of the text, so a trailing newline fails;
// they match the bytes of UTF-8 text with ASCII character classes.
#pragma once

#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra {

struct Patterns {
  std::regex hex4Pattern;           // PID of a catalog entry or of a device asked about
  std::regex hex8Pattern;           // CRC of a catalog entry
  std::regex hex64Pattern;          // SHA-256 text; download ticket
  std::regex versionPattern;        // firmware version major.minor
  std::regex sensorModelPattern;    // model of a sensor entry
  std::regex revisionPattern;       // hardware revision of a sensor entry
  std::regex sensorVersionPattern;  // version of a sensor entry
  std::regex pidMarkerPattern;      // data-volume marker "PID 0801"
  std::regex verMarkerPattern;      // data-volume marker "VER 1.23"
  std::regex crcMarkerPattern;      // data-volume marker "CRC32 0X89A1897F"
  std::regex serialPattern;         // device serial number
  std::regex dateTimeLinePattern;   // one line of SETTINGS.TXT; see dateTimeLines
  std::regex appVersionPattern;     // the application's own version
};

// The first call compiles the table; the program makes it before any other work.
const Patterns& patterns();

// Whole-text match.
[[nodiscard]] bool matches(const std::regex& pattern, std::string_view text);

// The text of the pattern's first group, or empty text when the name does not match.
[[nodiscard]] std::string markerValue(const std::regex& pattern, std::string_view name);

// A DATETIME line of SETTINGS.TXT: at the start of a line an optional byte-order mark, blanks,
// the key in any letter case, blanks and "=", then the value up to CR, LF or the end.
struct DateTimeLine {
  std::size_t valueStart;  // just after the "="
  std::size_t valueEnd;    // at the CR, the LF or the end of the text
};
// Every DATETIME line of the text, in order. The multi-line, case-insensitive pattern is
// applied line by line, lines ending at LF.
[[nodiscard]] std::vector<DateTimeLine> dateTimeLines(std::string_view text);

}  // namespace kelvra
