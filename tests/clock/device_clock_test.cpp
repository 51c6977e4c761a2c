/*
 * Pins down the steps from a settings text and a moment to a device's local time: the PC's UTC
 * offset, the host and offset read from the settings, the DATETIME line written back, and the
 * address of the time server. Tables of cases feed free functions, and refusals are told apart by
 * their message. The zone tests also depend on the process environment and the system's zone.
 * Offsets are seconds east of UTC, negative to the west.
 */
#include "clock/device_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "base/files.h"
#include "base/read.h"
#include "clock/local_offset.h"
#include "support/environment.h"
#include "support/firmware.h"
#include "support/fixtures.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;
using test::HasError;
using test::HasMessage;
using test::IsOk;
using test::at;

constexpr const char* conflict = "В настройках указаны разные параметры времени";
constexpr const char* badHour = "Некорректный часовой пояс прибора";
constexpr const char* badMinutes = "Некорректные минуты часового пояса";
constexpr const char* noDate = "Не удалось определить актуальную дату";

// Tells a POSIX build from a Windows one by the path separator. That is a property of the build,
// so a Windows build under Wine also gives false and skips the tests that set TZ.
bool posixZones() { return std::filesystem::path::preferred_separator == '/'; }

// TZ states what must be added to local time to get UTC, so its sign is opposite to the result:
// KLV-5 gives 5 × 3600 = 18000, and KLV+3:30 gives -(3 × 3600 + 30 × 60) = -12600.
TEST(LocalOffset, FollowsTheZoneRulesWithTheirSign) {
  if (!posixZones()) GTEST_SKIP() << "Windows takes the zone from its settings, not from TZ";
  struct Case {
    const char* name;
    const char* zone;
    int expected;
  } cases[] = {
      {"east of UTC (POSIX writes it with a minus)", "KLV-5", 18000},
      {"west of UTC with minutes", "KLV+3:30", -12600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::ScopedEnv zone("TZ", c.zone);
    EXPECT_EQ(localUtcOffsetSeconds(), c.expected);
  }
}

// On Windows the zone comes from the system's settings; under Wine from the host's TZ. The test
// run repeats the clock tests in a zone east and one west of UTC with half an hour, and names
// the offset it set in KELVRA_TEST_ZONE_OFFSET, so a wrong sign cannot hide behind UTC.
TEST(LocalOffset, AgreesWithTheSystemsZone) {
  EXPECT_EQ(localUtcOffsetSeconds(), test::systemZoneOffsetSeconds());
  // The variable is optional: without it only the agreement of the two functions is checked. A
  // value that is no number makes stoll throw, which fails the test.
  if (const auto expected = test::getEnv("KELVRA_TEST_ZONE_OFFSET")) {
    EXPECT_EQ(localUtcOffsetSeconds(), std::stoll(*expected));
  }
}

// Minutes extend the hours away from zero: -3 and 30 make -(10800 + 1800) = -12600. The upper
// limit holds for the sum, since hour 14 passes with minute 0 but not with minute 1, and that
// refusal is reported as a bad hour. A key repeated with another value is a conflict even where
// the value would go unused.
TEST(ClockSettings, ReadsTheClockKeys) {
  struct Case {
    const char* name;
    const char* text;
    const char* host;
    std::optional<std::int64_t> offset;  // nothing: the PC's own
    const char* message = nullptr;       // refused with this text
  } cases[] = {
      {"hours only", "NTP_TZHOUR=3\n", "", 10800},
      {"minutes take the sign of the hours", "NTP_TZHOUR=-3\nNTP_TZMIN=30\n", "", -12600},
      {"minus zero hours count as east", "NTP_TZHOUR=-0\nNTP_TZMIN=30\n", "", 1800},
      {"the westernmost offset", "NTP_TZHOUR=-12\nNTP_TZMIN=59\n", "", -46740},
      {"the easternmost offset, with a plus sign", "NTP_TZHOUR=+14\nNTP_TZMIN=0\n", "", 50400},
      {"a minute beyond +14:00", "NTP_TZHOUR=14\nNTP_TZMIN=1\n", "", {}, badHour},
      {"hour 15", "NTP_TZHOUR=15\n", "", {}, badHour},
      {"hour -13", "NTP_TZHOUR=-13\n", "", {}, badHour},
      {"hour not an integer", "NTP_TZHOUR=3.5\n", "", {}, badHour},
      {"hour empty", "NTP_TZHOUR=\n", "", {}, badHour},
      {"minutes 60", "NTP_TZHOUR=3\nNTP_TZMIN=60\n", "", {}, badMinutes},
      {"minutes -1", "NTP_TZHOUR=3\nNTP_TZMIN=-1\n", "", {}, badMinutes},
      {"minutes without hours are ignored", "NTP_TZMIN=30\n", "", std::nullopt},
      {"bad minutes without hours are ignored", "NTP_TZMIN=99\n", "", std::nullopt},
      {"lower-case indented key with blanks around =", "  ntp_host = time.example \r\n",
       "time.example", std::nullopt},
      {"byte-order mark before the first key, CR LF",
       "\xEF\xBB\xBFNTP_TZHOUR=2\r\nNTP_HOST=192.0.2.1\r\n", "192.0.2.1", 7200},
      {"only the exact keys count", "NTP_HOSTNAME=x\nMY_NTP_TZHOUR=5\n", "", std::nullopt},
      {"the same value twice", "NTP_TZHOUR=3\nntp_tzhour = 3\r\nNTP_HOST=a\nNTP_HOST=a\n", "a",
       10800},
      {"two different hosts", "NTP_HOST=a\nNTP_HOST=b\n", "", {}, conflict},
      {"two different hours", "NTP_TZHOUR=3\nntp_tzhour = 4\n", "", {}, conflict},
      {"an empty host and then a host", "NTP_HOST=\nNTP_HOST=a\n", "", {}, conflict},
      {"different minutes even without hours", "NTP_TZMIN=1\nNTP_TZMIN=2\n", "", {}, conflict},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto settings = clockSettings(c.text);
    if (c.message != nullptr) {
      EXPECT_THAT(settings, HasMessage(c.message));
      continue;
    }
    ASSERT_THAT(settings, IsOk());
    EXPECT_EQ(settings->ntpHost, c.host);
    // An offset left empty means the PC's zone, read at run time so that the row holds whatever
    // zone the machine is in.
    EXPECT_EQ(settings->offsetSeconds, c.offset.value_or(test::systemZoneOffsetSeconds()));
  }
}

// The lone minutes must not shift the PC's zone: the result is 18000, not 18000 + 1800 = 19800.
TEST(ClockSettings, WithoutHoursTakesThePcZone) {
  if (!posixZones()) GTEST_SKIP() << "Windows takes the zone from its settings, not from TZ";
  const test::ScopedEnv zone("TZ", "KLV-5");
  const auto settings = clockSettings("NTP_TZMIN=30\n");
  ASSERT_THAT(settings, IsOk());
  EXPECT_EQ(settings->offsetSeconds, 18000);
}

// The number written is the Unix time plus the offset: 1767225600 + 10800 = 1767236400. The year
// limits apply to the UTC moment, before the offset is added: 2019-12-31T23:59:59Z is refused
// though the device would show 2020, while 2099-12-31T23:59:59Z is accepted at +14 hours though
// the device then shows 2100. That last value, 4102495199, does not fit a signed 32-bit integer.
TEST(SettingsWithDateTime, WritesTheDevicesLocalTime) {
  constexpr const char* newYear = "2026-01-01T00:00:00Z";  // 1767225600
  struct Case {
    const char* name;
    std::string_view text;
    const char* moment;
    std::int64_t offset;
    std::string_view expected;  // empty: refused
  } cases[] = {
      {"appended to an LF file", "A=1\n", newYear, 10800, "A=1\nDATETIME=1767236400\n"},
      {"LF file without a final line ending", "A=1", newYear, 10800, "A=1\nDATETIME=1767236400\n"},
      {"CR LF file gets a CR LF line", "A=1\r\nB=2", newYear, 10800,
       "A=1\r\nB=2\r\nDATETIME=1767236400\r\n"},
      {"empty file", "", newYear, 10800, "DATETIME=1767236400\n"},
      {"west of UTC", "", newYear, -46740, "DATETIME=1767178860\n"},
      {"fractions of a second are dropped", "", "2026-01-01T00:00:00.999Z", 0,
       "DATETIME=1767225600\n"},
      {"lower-case indented line keeps all up to its =", "A=1\r\n  datetime \t= 12 \r\nB=2\r\n",
       newYear, 10800, "A=1\r\n  datetime \t=1767236400\r\nB=2\r\n"},
      {"every DATETIME line is replaced", "DATETIME=1\nX=2\nDATETIME=\n", newYear, 10800,
       "DATETIME=1767236400\nX=2\nDATETIME=1767236400\n"},
      {"a line right after the byte-order mark keeps the mark",
       "\xEF\xBB\xBF"
       "DATETIME=5\r\n",
       newYear, 10800,
       "\xEF\xBB\xBF"
       "DATETIME=1767236400\r\n"},
      {"a last line without ending is replaced to the end", "A=1\nDATETIME=5", newYear, 10800,
       "A=1\nDATETIME=1767236400"},
      {"a longer key is another key", "DATETIME2=5\n", newYear, 10800,
       "DATETIME2=5\nDATETIME=1767236400\n"},
      {"the latest moment with the largest offset", "", "2099-12-31T23:59:59Z", 50400,
       "DATETIME=4102495199\n"},
      {"2019 in UTC although 2020 on the device", "A=1\n", "2019-12-31T23:59:59Z", 10800, ""},
      {"2100", "A=1\n", "2100-01-01T00:00:00Z", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = settingsWithDateTime(c.text, at(c.moment), c.offset);
    if (c.expected.empty()) {
      EXPECT_THAT(out, HasMessage(noDate));
    } else {
      ASSERT_THAT(out, IsOk());
      EXPECT_EQ(*out, c.expected);
    }
  }
}

// A colon alone decides, with no check that the host is an IPv6 address. The brackets keep the
// host's own colons apart from the one before the port.
TEST(NtpAddress, BracketsAnyHostWithAColon) {
  struct Case {
    const char* name;
    const char* host;
    const char* expected;
  } cases[] = {
      {"host name", "time.example", "time.example:123"},
      {"IPv4", "192.0.2.1", "192.0.2.1:123"},
      {"IPv6", "2001:db8::1", "[2001:db8::1]:123"},
      {"a port written into the host is not taken as one", "time.example:4123",
       "[time.example:4123]:123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ntpAddress(c.host, 123), c.expected);
  }
}

}  // namespace
}  // namespace kelvra
