/*
 * Parses and prints RFC 3339 times and relates them to the clock's TimePoint. A parsed time keeps
 * UTC seconds, nanoseconds and the written offset in minutes apart; parsing subtracts the offset
 * and formatting adds it back, so the local time reappears. Conversion to TimePoint can fail,
 * because parsed years may lie outside its range, while comparison with the current time works on
 * the parts and needs no conversion.
 */
#include "base/time.h"

#include <cstdio>

namespace kelvra {

namespace {

// Reads exactly count decimal digits; signs and spaces are refused. After a failure out may be
// untouched or hold a partial number, so callers must not use it.
bool digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<Rfc3339Time> parseRfc3339(std::string_view t) {
  using namespace std::chrono;
  int year, month, day, hour, minute, second;
  // The size test comes before the first direct index. The shortest valid text, with a bare Z, has
  // 20 characters, so t[19] below exists too.
  if (!digits(t, 0, 4, year) || t.size() < 20 || t[4] != '-' || !digits(t, 5, 2, month) ||
      t[7] != '-' || !digits(t, 8, 2, day) || t[10] != 'T' || !digits(t, 11, 2, hour) ||
      t[13] != ':' || !digits(t, 14, 2, minute) || t[16] != ':' || !digits(t, 17, 2, second)) {
    return std::nullopt;
  }
  const year_month_day date{std::chrono::year(year),
                            std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  // ok() rejects dates such as 30 February before they reach sys_days. A leap second, written as
  // 60, is refused.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (t[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') ++pos;
    const std::size_t count = pos - start;
    if (count == 0 || count > 9) return std::nullopt;
    // Pads to nine digits, so ".5" gives 500000000. Longer fractions were refused above, not
    // rounded.
    for (std::size_t i = 0; i < 9; ++i) nanos = nanos * 10 + (i < count ? t[start + i] - '0' : 0);
  }
  int offset = 0;
  if (pos < t.size() && t[pos] == 'Z') {
    ++pos;
  } else if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) {
    int oh, om;
    if (!digits(t, pos + 1, 2, oh) || pos + 3 >= t.size() || t[pos + 3] != ':' ||
        !digits(t, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    // "-05:30" gives -330.
    offset = (oh * 60 + om) * (t[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Anything after the zone makes the whole text invalid.
  if (pos != t.size()) return std::nullopt;
  // 12:00 at +03:00 is stored as 09:00 UTC.
  const sys_seconds local = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
  return Rfc3339Time{local - minutes(offset), static_cast<std::int32_t>(nanos), offset};
}

std::string formatRfc3339(const Rfc3339Time& time) {
  using namespace std::chrono;
  const sys_seconds local = time.seconds + minutes(time.offsetMinutes);
  // Rounds down, not towards zero, so the time of day stays non-negative before 1970.
  const auto day = floor<days>(local);
  const year_month_day date(day);
  const std::int64_t nanos = time.nanos;
  const hh_mm_ss<seconds> clock(local - day);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  std::string out = buffer;
  // Trailing zeros go: 500000000 prints as ".5". A zero fraction is left out altogether, so the
  // loop has a non-zero digit to stop at.
  if (nanos != 0) {
    std::snprintf(buffer, sizeof buffer, ".%09lld", static_cast<long long>(nanos));
    std::string fraction = buffer;
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  // An input written with "+00:00" therefore comes back with Z.
  if (time.offsetMinutes == 0) {
    out += 'Z';
  } else {
    // The sign is printed separately, so the division works on the magnitude: -330 gives 5 and 30.
    const int abs = time.offsetMinutes < 0 ? -time.offsetMinutes : time.offsetMinutes;
    std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", time.offsetMinutes < 0 ? '-' : '+',
                  abs / 60, abs % 60);
    out += buffer;
  }
  return out;
}

// Strictly later: an equal instant is not after. The nanosecond parts decide only within the same
// second, and comparing them directly relies on TimePoint counting nanoseconds.
bool isAfter(const Rfc3339Time& time, TimePoint now) {
  using namespace std::chrono;
  const sys_seconds nowSeconds = floor<seconds>(now);
  const auto nowNanos = (now - nowSeconds).count();
  return time.seconds > nowSeconds || (time.seconds == nowSeconds && time.nanos > nowNanos);
}

std::optional<TimePoint> toTimePoint(const Rfc3339Time& time) {
  using namespace std::chrono;
  // One second is given up at either end, so that adding the nanoseconds below cannot overflow.
  // The range is tested in whole seconds, before the cast to the finer unit.
  const sys_seconds low = floor<seconds>(TimePoint::min()) + seconds(1);
  const sys_seconds high = floor<seconds>(TimePoint::max()) - seconds(1);
  if (time.seconds < low || time.seconds > high) return std::nullopt;
  return time_point_cast<nanoseconds>(time.seconds) + nanoseconds(time.nanos);
}

Rfc3339Time utc(TimePoint instant) {
  using namespace std::chrono;
  // Rounding down keeps the nanoseconds non-negative: a quarter second before 1970 becomes second
  // -1 with 750000000.
  const sys_seconds whole = floor<seconds>(instant);
  return {whole, static_cast<std::int32_t>((instant - whole).count()), 0};
}

// Both years are included, and the year is the UTC one.
bool yearWithin(TimePoint instant, int first, int last) {
  const std::chrono::year_month_day day(std::chrono::floor<std::chrono::days>(instant));
  return day.year() >= std::chrono::year(first) && day.year() <= std::chrono::year(last);
}

}  // namespace kelvra
