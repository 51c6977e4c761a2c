// Every regular expression of the program, compiled once at start-up and read-only after.
// Patterns are anchored at the very start and end of the text, so a trailing newline fails.
#pragma once

#include <regex>
#include <string>
#include <string_view>

namespace kelvra {

struct Patterns {
  std::regex versionPattern;    // firmware version major.minor
  std::regex pidMarkerPattern;  // data-volume marker "PID 0801"
  std::regex verMarkerPattern;  // data-volume marker "VER 1.23"
  std::regex crcMarkerPattern;  // data-volume marker "CRC32 0X89A1897F"
  std::regex serialPattern;     // device serial number
};

// The first call compiles the table; the program makes it before any other work.
const Patterns& patterns();

// Whole-text match.
[[nodiscard]] bool matches(const std::regex& pattern, std::string_view text);

// The text of the pattern's first group, or empty text when the name does not match.
[[nodiscard]] std::string markerValue(const std::regex& pattern, std::string_view name);

}  // namespace kelvra
