/*
 * Reads the clock keys out of a device's settings text, writes a new clock value into such text
 * and builds the address of a time server. clockSettings gathers the raw values from the whole
 * text first and interprets them afterwards, so the order of the keys does not matter.
 * settingsWithDateTime builds a new string and leaves its input alone. A refused value or date
 * comes back as a failed Result with a fixed message.
 */
#include "clock/device_clock.h"

#include <chrono>
#include <optional>

#include "base/text.h"
#include "clock/local_offset.h"
#include "model/settings_text.h"
#include "model/patterns.h"

namespace kelvra {

namespace {

constexpr std::string_view textConflict = "В настройках указаны разные параметры времени";
constexpr std::string_view textBadHour = "Некорректный часовой пояс прибора";
constexpr std::string_view textBadMinutes = "Некорректные минуты часового пояса";
constexpr std::string_view textNoDate = "Не удалось определить актуальную дату";

// One clock key; a repeat must bring the same value.
struct Key {
  std::optional<std::string> value;

  bool take(std::string_view v) {
    if (value && *value != v) return false;
    value = std::string(v);
    return true;
  }
};

// A decimal integer with an optional sign, nothing else; absurd lengths are refused before
// they can overflow.
std::optional<int> decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Nine digits reach at most 999999999, which a 32-bit int holds, so the loop needs no overflow
  // test. A lone sign leaves nothing and is refused here too.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

}  // namespace

Result<ClockSettings> clockSettings(std::string_view bytes) {
  Key host;
  Key hour;
  Key minutes;
  for (const SettingsLine& line : settingsLines(bytes)) {
    Key* slot = line.key == "NTP_HOST"     ? &host
                : line.key == "NTP_TZHOUR" ? &hour
                : line.key == "NTP_TZMIN"  ? &minutes
                                           : nullptr;
    if (slot != nullptr && !slot->take(line.value)) return fail(std::string(textConflict));
  }

  ClockSettings settings;
  settings.ntpHost = host.value.value_or(std::string());
  settings.offsetSeconds = localUtcOffsetSeconds();
  if (hour.value) {
    const auto h = decimal(*hour.value);
    if (!h || *h < -12 || *h > 14) return fail(std::string(textBadHour));
    int m = 0;
    if (minutes.value) {
      const auto parsed = decimal(*minutes.value);
      if (!parsed || *parsed < 0 || *parsed > 59) return fail(std::string(textBadMinutes));
      m = *parsed;
    }
    // The minutes take the sign of the hours; "-0" hours count as positive.
    settings.offsetSeconds = std::int64_t{*h} * 3600 + (*h >= 0 ? m : -m) * 60;
    // The hour passed its own range, but the minutes can push the sum over the top: 14 hours and
    // 30 minutes give 50400 + 1800 = 52200, more than 50400.
    if (settings.offsetSeconds > 14 * 3600) return fail(std::string(textBadHour));
  }
  return settings;
}

Result<std::string> settingsWithDateTime(std::string_view bytes, TimePoint moment,
                                         std::int64_t offsetSeconds) {
  const std::int64_t value =
      std::chrono::floor<std::chrono::seconds>(moment).time_since_epoch().count() + offsetSeconds;
  // The year is tested on the moment without the offset, the bounds on the shifted seconds, which
  // must fit an unsigned 32-bit number.
  if (!yearWithin(moment, 2020, 2099) || value < 0 || value > 4294967295) {
    return fail(std::string(textNoDate));
  }
  const std::string digits = std::to_string(value);

  const auto lines = dateTimeLines(bytes);
  std::string out;
  if (!lines.empty()) {
    // End of the last replaced value. Each round copies the bytes from there to the next value, so
    // the lines must come in file order and must not overlap.
    std::size_t copied = 0;
    for (const DateTimeLine& line : lines) {
      out.append(bytes.substr(copied, line.valueStart - copied));
      out += digits;
      copied = line.valueEnd;
    }
    out.append(bytes.substr(copied));
    return out;
  }

  const std::string_view ending = bytes.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  out = bytes;
  // Without this an unfinished last line would run into the new key.
  if (!out.empty() && out.back() != '\n') out += ending;
  out += "DATETIME=";
  out += digits;
  out += ending;
  return out;
}

std::string ntpAddress(std::string_view host, int port) {
  const bool bracket = host.find(':') != std::string_view::npos;
  std::string address;
  if (bracket) address += '[';
  address += host;
  if (bracket) address += ']';
  address += ':';
  address += std::to_string(port);
  return address;
}

}  // namespace kelvra
