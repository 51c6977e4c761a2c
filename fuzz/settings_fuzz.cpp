// SETTINGS.TXT as a device, or a user editing it, left it: the key=value lines, the identity
// in them, the clock keys, and the file with a new DATETIME value. Values are trimmed slices
// of the file; an identity or a time zone that is accepted is a sound one; and the rewrite
// gives every DATETIME line the new value while every other setting, the identity and the
// clock keys read the same as before.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "base/time.h"
#include "clock/device_clock.h"
#include "device/identity.h"
#include "fuzz_support.h"
#include "model/patterns.h"
#include "model/settings_text.h"

namespace {

using namespace kelvra;

struct Setting {
  std::string key;
  std::string value;
  friend bool operator==(const Setting&, const Setting&) = default;
};

// The settings other than DATETIME, whose value the rewrite is there to change. A DATETIME
// line may start with a byte-order mark and blanks on any line, where the settings reader
// keeps them in the key.
std::vector<Setting> otherSettings(std::string_view bytes) {
  std::vector<Setting> out;
  for (const SettingsLine& line : settingsLines(bytes)) {
    std::string_view key = line.key;
    if (key.starts_with("\xEF\xBB\xBF")) key = trimSpace(key.substr(3));
    if (key != "DATETIME") out.push_back({line.key, std::string(line.value)});
  }
  return out;
}

void checkLines(std::string_view bytes) {
  for (const SettingsLine& line : settingsLines(bytes)) {
    if (line.key != asciiUpper(line.key)) violated("a key not in upper case");
    if (trimSpace(line.key) != line.key) violated("white space around a key");
    if (trimSpace(line.value) != line.value) violated("white space around a value");
    if (line.key.find('\n') != std::string::npos || line.value.find('\n') != std::string::npos) {
      violated("a setting across lines");
    }
    const char* begin = bytes.data();
    if (!line.value.empty() && (line.value.data() < begin ||
                                line.value.data() + line.value.size() > begin + bytes.size())) {
      violated("a value outside the file");
    }
  }
}

bool sameIdentity(const Result<device>& a, const Result<device>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

bool sameClock(const Result<ClockSettings>& a, const Result<ClockSettings>& b) {
  return a.has_value() == b.has_value() &&
         (!a || (a->ntpHost == b->ntpHost && a->offsetSeconds == b->offsetSeconds));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkLines(bytes);

  const auto identity = settingsIdentity(bytes, "E:\\");
  if (identity) {
    if (!matches(patterns().versionPattern, identity->version)) violated("an unsound version");
    if (identity->serial.size() < 10 || identity->serial.size() > 11 ||
        identity->serial.find_first_not_of("0123456789") != std::string::npos) {
      violated("a serial that is not 10 or 11 digits");
    }
  }

  const auto clock = clockSettings(bytes);
  if (clock &&
      (clock->offsetSeconds < -(12 * 3600 + 59 * 60) || clock->offsetSeconds > 14 * 3600)) {
    violated("a time zone beyond UTC-12:59 to UTC+14:00");
  }

  static const TimePoint moment = *toTimePoint(*parseRfc3339("2026-03-01T12:34:56.5Z"));
  const std::int64_t offset = clock ? clock->offsetSeconds : 3 * 3600;
  auto rewritten = settingsWithDateTime(bytes, moment, offset);
  if (!rewritten) violated("a valid moment was refused");
  const std::string digits = std::to_string(
      std::chrono::floor<std::chrono::seconds>(moment).time_since_epoch().count() + offset);

  const auto before = dateTimeLines(bytes);
  const auto after = dateTimeLines(*rewritten);
  if (after.empty()) violated("no DATETIME line after the rewrite");
  if (!before.empty() && after.size() != before.size()) violated("DATETIME lines added or lost");
  if (before.empty() && (after.size() != 1 || !rewritten->starts_with(bytes))) {
    violated("the added DATETIME line is not one line after the file");
  }
  for (const DateTimeLine& line : after) {
    if (std::string_view(*rewritten).substr(line.valueStart, line.valueEnd - line.valueStart) !=
        digits) {
      violated("a DATETIME line without the new value");
    }
  }
  // Outside the DATETIME values every byte stays.
  std::string kept;
  std::size_t from = 0;
  for (const DateTimeLine& line : before) {
    kept.append(bytes.substr(from, line.valueStart - from));
    from = line.valueEnd;
  }
  kept.append(bytes.substr(from));
  std::string keptAfter;
  from = 0;
  for (const DateTimeLine& line : after) {
    keptAfter.append(std::string_view(*rewritten).substr(from, line.valueStart - from));
    from = line.valueEnd;
  }
  keptAfter.append(std::string_view(*rewritten).substr(from));
  if (!before.empty() && kept != keptAfter) violated("bytes outside DATETIME changed");

  if (otherSettings(bytes) != otherSettings(*rewritten)) violated("another setting changed");
  if (!sameIdentity(identity, settingsIdentity(*rewritten, "E:\\")))
    violated("the identity changed");
  if (!sameClock(clock, clockSettings(*rewritten))) violated("the clock keys changed");
  return 0;
}
