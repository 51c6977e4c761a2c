// Points in time as RFC 3339 text.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kelvra {

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

// An instant together with the zone offset it was written in.
struct Rfc3339Time {
  TimePoint instant{};
  int offsetMinutes = 0;

  friend bool operator==(const Rfc3339Time& a, const Rfc3339Time& b) {
    return a.instant == b.instant && a.offsetMinutes == b.offsetMinutes;
  }
};

// "2026-01-01T00:00:00Z", "2026-01-01T03:00:00.5+03:00": upper-case T and Z, seconds up to 59,
// a fraction of 1 to 9 digits, an offset below 24 hours.
[[nodiscard]] std::optional<Rfc3339Time> parseRfc3339(std::string_view text);

// Fractional seconds only when not zero and without trailing zeros; "Z" for UTC.
[[nodiscard]] std::string formatRfc3339(const Rfc3339Time& time);

[[nodiscard]] inline Rfc3339Time utc(TimePoint instant) { return {instant, 0}; }

[[nodiscard]] inline TimePoint nowUtc() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace kelvra
