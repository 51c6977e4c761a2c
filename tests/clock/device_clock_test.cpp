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
#include "device/handoff.h"
#include "support/environment.h"
#include "support/firmware.h"
#include "support/fixtures.h"
#include "support/udp_responder.h"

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

std::int64_t unixSeconds(TimePoint moment) {
  return std::chrono::floor<std::chrono::seconds>(moment).time_since_epoch().count();
}

bool posixZones() { return std::filesystem::path::preferred_separator == '/'; }

// The PC's offset as the C runtime works it out from the broken-down local time, a way
// independent of localUtcOffsetSeconds.
std::int64_t runtimeOffset() {
  using namespace std::chrono;
  const std::time_t now = std::time(nullptr);
  const std::tm local = *std::localtime(&now);
  const sys_days day = year(local.tm_year + 1900) / (local.tm_mon + 1) / local.tm_mday;
  const sys_seconds wall =
      day + hours(local.tm_hour) + minutes(local.tm_min) + seconds(local.tm_sec);
  return (wall.time_since_epoch() - seconds(now)).count();
}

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
    EXPECT_EQ(settings->offsetSeconds, c.offset.value_or(runtimeOffset()));
  }
}

TEST(ClockSettings, WithoutHoursTakesThePcZone) {
  if (!posixZones()) GTEST_SKIP() << "Windows takes the zone from its settings, not from TZ";
  const test::ScopedEnv zone("TZ", "KLV-5");
  const auto settings = clockSettings("NTP_TZMIN=30\n");
  ASSERT_THAT(settings, IsOk());
  EXPECT_EQ(settings->offsetSeconds, 18000);
}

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

// A gateway on two folders, found by a scanner of exactly those volumes.
class SyncDeviceClockTest : public ::testing::Test {
 protected:
  static constexpr std::string_view identity = "FW_VERSION=1.23\r\nSERIAL_NUM=1234567890\r\n";

  void SetUp() override {
    const auto gw = test::makeDevice(dir_, "gw", "0801", "1234567890", "1.23");
    setsRoot_ = gw.setsRoot;
    scanner_ = test::preparedScanner({{gw.setsRoot, "GW_SETS"}, {gw.dataRoot, "GW_DATA"}});
    auto found = gatewayBySerial(scanner_, "1234567890", "0801");
    ASSERT_THAT(found, IsOk());
    device_ = *found;
  }

  void writeSettings(std::string_view clockLines) {
    test::writeSettings(setsRoot_, std::string(identity) + std::string(clockLines));
  }

  std::string settings() const {
    auto bytes = readSmallFile(pathFromUtf8(setsRoot_) / "SETTINGS.TXT", 65536);
    EXPECT_THAT(bytes, IsOk());
    return bytes.value_or(std::string());
  }

  // The DATETIME value of a file that was `before` and got one CR LF line added.
  std::int64_t appendedValue(std::string_view before) const {
    const std::string after = settings();
    const std::string head = std::string(before) + "DATETIME=";
    EXPECT_TRUE(after.starts_with(head) && after.ends_with("\r\n")) << after;
    if (!after.starts_with(head) || after.size() < head.size() + 2) return -1;
    return std::stoll(after.substr(head.size(), after.size() - head.size() - 2));
  }

  test::ScratchDir dir_;
  std::string setsRoot_;
  scanVolumes scanner_;
  device device_;
};

TEST_F(SyncDeviceClockTest, WithoutAHostTheFileGetsThePcClock) {
  for (const char* lines : {"NTP_TZHOUR=3\r\n", "NTP_TZHOUR=3\r\nNTP_HOST=\r\n"}) {
    SCOPED_TRACE(lines);
    writeSettings(lines);
    const Context context;
    const TimePoint before = nowUtc();
    const auto sync = syncDeviceClock(context, scanner_, device_);
    const TimePoint after = nowUtc();
    EXPECT_THAT(sync.status, IsOk());
    EXPECT_EQ(sync.source, clockSourcePc);
    const std::int64_t value = appendedValue(std::string(identity) + lines);
    EXPECT_GE(value, unixSeconds(before) + 10800);
    EXPECT_LE(value, unixSeconds(after) + 10800);
  }
}

TEST_F(SyncDeviceClockTest, TheServersTimeIsWrittenWithTheDevicesOffset) {
  const TimePoint serverTime = at("2030-01-01T00:00:00Z");
  auto server = test::UdpResponder::start([&](std::string_view request) {
    std::string reply(48, '\0');
    reply[0] = 0x24;
    reply[1] = 2;
    reply.replace(24, 8, request.substr(40, 8));
    const auto seconds = static_cast<std::uint32_t>(unixSeconds(serverTime) + 2208988800);
    for (int i = 0; i < 4; ++i) reply[40 + i] = static_cast<char>(seconds >> (24 - 8 * i));
    return std::optional<std::string>(reply);
  });
  ASSERT_THAT(server, IsOk());
  const std::string lines = "NTP_HOST=127.0.0.1\r\nNTP_TZHOUR=-3\r\nNTP_TZMIN=30\r\n";
  writeSettings(lines);
  const Context context;
  const auto sync = syncDeviceClock(context, scanner_, device_, (*server)->port());
  EXPECT_THAT(sync.status, IsOk());
  EXPECT_EQ(sync.source, clockSourceNtp);
  // Half the exchange (well under two seconds) may add a second.
  const std::int64_t value = appendedValue(std::string(identity) + lines);
  EXPECT_GE(value, unixSeconds(serverTime) - 12600);
  EXPECT_LE(value, unixSeconds(serverTime) - 12600 + 1);
  EXPECT_EQ((*server)->requests().size(), 1u);
}

TEST_F(SyncDeviceClockTest, ASilentServerLeavesThePcClockAndNoError) {
  auto server = test::UdpResponder::start([](std::string_view) { return std::nullopt; });
  ASSERT_THAT(server, IsOk());
  const std::string lines = "NTP_HOST=127.0.0.1\r\nNTP_TZHOUR=0\r\n";
  writeSettings(lines);
  // The flash deadline, shorter than the 3 seconds of the exchange, keeps the test short.
  const Context root;
  const Context context(root, Context::Clock::now() + 300ms);
  const TimePoint before = nowUtc();
  const auto sync = syncDeviceClock(context, scanner_, device_, (*server)->port());
  const TimePoint after = nowUtc();
  EXPECT_THAT(sync.status, IsOk());
  EXPECT_EQ(sync.source, clockSourcePc);
  const std::int64_t value = appendedValue(std::string(identity) + lines);
  EXPECT_GE(value, unixSeconds(before));
  EXPECT_LE(value, unixSeconds(after));
  EXPECT_EQ((*server)->requests().size(), 1u);
}

TEST_F(SyncDeviceClockTest, RefusedClockKeysLeaveTheFileAsItWas) {
  auto server = test::UdpResponder::start([](std::string_view) { return std::nullopt; });
  ASSERT_THAT(server, IsOk());
  struct Case {
    const char* name;
    const char* lines;
    const char* message;
  } cases[] = {
      {"hour out of range", "NTP_HOST=127.0.0.1\r\nNTP_TZHOUR=15\r\nDATETIME=7\r\n", badHour},
      {"two different hosts", "NTP_HOST=127.0.0.1\r\nntp_host = 127.0.0.2\r\n", conflict},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeSettings(c.lines);
    const auto files = test::treeSnapshot(dir_.path());
    const Context context;
    const auto sync = syncDeviceClock(context, scanner_, device_, (*server)->port());
    EXPECT_THAT(sync.status, HasMessage(c.message));
    EXPECT_EQ(sync.source, clockSourcePc);
    EXPECT_EQ(settings(), std::string(identity) + c.lines);
    EXPECT_EQ(test::treeSnapshot(dir_.path()), files);
  }
  // The keys are judged before any time is asked for.
  EXPECT_TRUE((*server)->requests().empty());
}

TEST_F(SyncDeviceClockTest, ADeviceThatChangedIsNotWritten) {
  writeSettings("NTP_TZHOUR=3\r\n");
  device moved = device_;
  moved.setsRoot = dir_.folder("elsewhere");
  const auto files = test::treeSnapshot(dir_.path());
  const Context context;
  const auto sync = syncDeviceClock(context, scanner_, moved);
  EXPECT_THAT(sync.status, HasError(errDeviceChanged));
  EXPECT_EQ(sync.source, clockSourcePc);
  EXPECT_EQ(test::treeSnapshot(dir_.path()), files);
}

}  // namespace
}  // namespace kelvra
