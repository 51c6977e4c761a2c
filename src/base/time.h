// Points in time as RFC 3339 text.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvra {

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

// An instant together with the zone offset it was written in. Whole seconds and nanoseconds
// are kept apart: years 0000 to 9999 do not fit 64-bit nanoseconds.
struct Rfc3339Time {
  std::chrono::sys_seconds seconds{};
  std::int32_t nanos = 0;  // 0 to 999,999,999
  int offsetMinutes = 0;

  friend bool operator==(const Rfc3339Time&, const Rfc3339Time&) = default;
};

// Strictly later than `now`.
[[nodiscard]] bool isAfter(const Rfc3339Time& time, TimePoint now);
// The instant as a TimePoint, when it lies within TimePoint's range (about 1678 to 2262).
[[nodiscard]] std::optional<TimePoint> toTimePoint(const Rfc3339Time& time);

// "2026-01-01T00:00:00Z", "2026-01-01T03:00:00.5+03:00": upper-case T and Z, seconds up to 59,
// a fraction of 1 to 9 digits, an offset below 24 hours.
[[nodiscard]] std::optional<Rfc3339Time> parseRfc3339(std::string_view text);

// Fractional seconds only when not zero and without trailing zeros; "Z" for UTC.
[[nodiscard]] std::string formatRfc3339(const Rfc3339Time& time);

[[nodiscard]] Rfc3339Time utc(TimePoint instant);

// The instant's year, in UTC, lies from `first` to `last` inclusive.
[[nodiscard]] bool yearWithin(TimePoint instant, int first, int last);

// The system's wall clock. On Windows it is read from the system itself: the x86 runtime's
// std::chrono::system_clock counts 32-bit seconds and turns to 1901 in January 2038.
[[nodiscard]] TimePoint nowUtc();

}  // namespace kelvra
