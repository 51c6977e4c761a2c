#include "workflow/clock_step.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/files.h"
#include "base/read.h"
#include "device/handoff.h"
#include "support/environment.h"
#include "support/failing_calls.h"
#include "support/firmware.h"
#include "support/fixtures.h"
#include "support/udp_responder.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;
using test::at;
using test::HasError;
using test::HasMessage;
using test::IsOk;
using test::unixSeconds;

constexpr const char* conflict = "В настройках указаны разные параметры времени";
// Expected for NTP_TZHOUR=15.
constexpr const char* badHour = "Некорректный часовой пояс прибора";

// A server's answer to `request` that gives `time`.
std::string sntpReply(std::string_view request, TimePoint time) {
  std::string reply(48, '\0');
  reply[0] = 0x24;
  reply[1] = 2;
  reply.replace(24, 8, request.substr(40, 8));
  const auto seconds = static_cast<std::uint32_t>(unixSeconds(time) + 2208988800);
  for (int i = 0; i < 4; ++i) reply[40 + i] = static_cast<char>(seconds >> (24 - 8 * i));
  return reply;
}

// A gateway on two folders, found by a scanner of exactly those volumes.
class SyncDeviceClockTest : public ::testing::Test {
 protected:
  // Repeats the version and serial given to makeDevice, so a rewritten SETTINGS.TXT still
  // describes the device held in device_.
  static constexpr std::string_view identity = "FW_VERSION=1.23\r\nSERIAL_NUM=1234567890\r\n";

  void SetUp() override {
    const auto gw = test::makeDevice(dir_, "gw", "0801", "1234567890", "1.23");
    setsRoot_ = gw.setsRoot;
    scanner_ = test::preparedScanner({{gw.setsRoot, "GW_SETS"}, {gw.dataRoot, "GW_DATA"}});
    auto found = deviceBySerial(scanner_, "1234567890", "0801");
    ASSERT_THAT(found, IsOk());
    device_ = *found;
  }

  // The tests that loop depend on this starting the file afresh: a DATETIME line left from the
  // previous round would break the prefix check in appendedValue.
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
    // The digits lie between the head and the final CR LF, hence the size minus 2. On a mismatch
    // -1 is returned, which also fails the caller's lower bound.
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
  // A missing NTP_HOST and an empty one must behave alike.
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
    // DATETIME holds Unix seconds shifted by the device's offset: NTP_TZHOUR=3 gives 3 * 3600 =
    // 10800. Readings before and after the call allow for a second ticking over in between.
    EXPECT_GE(value, unixSeconds(before) + 10800);
    EXPECT_LE(value, unixSeconds(after) + 10800);
  }
}

TEST_F(SyncDeviceClockTest, TheServersTimeIsWrittenWithTheDevicesOffset) {
  const TimePoint serverTime = at("2030-01-01T00:00:00Z");
  auto server = test::UdpResponder::start(
      [&](std::string_view request) { return std::optional(sntpReply(request, serverTime)); });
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
  // When this deadline cuts the exchange short, the PC clock must still be written and the status
  // stay OK.
  const Context context(root, Context::Clock::now() + 300ms);
  const TimePoint before = nowUtc();
  const auto sync = syncDeviceClock(context, scanner_, device_, (*server)->port());
  const TimePoint after = nowUtc();
  EXPECT_THAT(sync.status, IsOk());
  EXPECT_EQ(sync.source, clockSourcePc);
  const std::int64_t value = appendedValue(std::string(identity) + lines);
  EXPECT_GE(value, unixSeconds(before));
  EXPECT_LE(value, unixSeconds(after));
  // One request shows that the server was asked, and asked once, before the PC clock was used.
  EXPECT_EQ((*server)->requests().size(), 1u);
}

// The clock step's own limit of 3 seconds ends the wait when the flash gives no deadline.
TEST_F(SyncDeviceClockTest, ASilentServerWithoutADeadlineLeavesThePcClockAfterThreeSeconds) {
  auto server = test::UdpResponder::start([](std::string_view) { return std::nullopt; });
  ASSERT_THAT(server, IsOk());
  writeSettings("NTP_HOST=127.0.0.1\r\nNTP_TZHOUR=0\r\n");
  const Context context;
  const auto started = std::chrono::steady_clock::now();
  const auto sync = syncDeviceClock(context, scanner_, device_, (*server)->port());
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_THAT(sync.status, IsOk());
  EXPECT_EQ(sync.source, clockSourcePc);
  // The lower bound shows that the exchange really waited; the upper one is wide to allow for a
  // loaded machine.
  EXPECT_GE(waited, 2900ms);
  EXPECT_LT(waited, 30s);
}

// The random source fails after the firmware was confirmed (a system-call filter in a child):
// the SNTP exchange fails and the PC clock is written, instead of the process ending.
class SyncDeviceClockDeathTest : public SyncDeviceClockTest {};

TEST_F(SyncDeviceClockDeathTest, AFailingRandomSourceLeavesThePcClock) {
  const auto port = test::getEnv("KELVRA_TEST_NTP_PORT");
  if (!port || port->empty()) {
    GTEST_SKIP() << "KELVRA_TEST_NTP_PORT is not set: scripts/test starts the time server";
  }
  if (!test::fileCallFailuresAvailable()) {
    GTEST_SKIP() << "needs a system-call filter to make the random source fail (Linux seccomp)";
  }
  const std::string lines = "NTP_HOST=127.0.0.1\r\nNTP_TZHOUR=0\r\n";
  writeSettings(lines);
  const Context context;
  // The server answers: with a working source the time is its.
  ASSERT_EQ(syncDeviceClock(context, scanner_, device_, std::stoi(*port)).source, clockSourceNtp);
  // The successful call above appended a DATETIME line, so the file is put back before the second
  // run.
  writeSettings(lines);
  // The statement runs in a child process, so the filter does not reach the other tests. Exit code
  // 2 means the filter could not be installed, 1 a wrong result, 0 the PC clock written.
  EXPECT_EXIT(
      {
        if (!test::failRandomSource(EIO)) std::_Exit(2);
        const auto sync = syncDeviceClock(context, scanner_, device_, std::stoi(*port));
        const bool pc = sync.status && sync.source == clockSourcePc &&
                        settings().starts_with(std::string(identity) + lines + "DATETIME=");
        std::fputs(pc ? "pc clock\n" : "not the pc clock\n", stderr);
        std::_Exit(pc ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "pc clock");
}

// The device writes to SETTINGS.TXT while the step waits for its time server: what it wrote
// stays, and the step refuses as the re-save after the image does for a changed device. Taking
// a copy before the wait and writing it back after lost the device's line. A retry is not made:
// a device busy with its settings may write again, and no lock keeps us from meeting that.
TEST_F(SyncDeviceClockTest, WhatTheDeviceWritesDuringTheWaitStays) {
  const std::string lines = "NTP_HOST=127.0.0.1\r\nNTP_TZHOUR=0\r\n";
  const std::string devices = std::string(identity) + lines + "APN=internet.provider.example\r\n";
  struct Case {
    const char* name;
    bool answers;
  } cases[] = {
      {"a silent server: the flash's deadline ends the wait", false},
      {"the server answers after the device wrote", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeSettings(lines);
    Context flash;
    // The request has arrived, so the step is waiting: the device writes its line now. Without
    // an answer, ending the flash's context stands in for its deadline, at once.
    auto server = test::UdpResponder::start([&](std::string_view request) {
      test::writeSettings(setsRoot_, devices);
      if (c.answers) return std::optional(sntpReply(request, nowUtc()));
      flash.cancel();
      return std::optional<std::string>();
    });
    ASSERT_THAT(server, IsOk());
    const auto sync = syncDeviceClock(flash, scanner_, device_, (*server)->port());
    EXPECT_THAT(sync.status, HasError(errDeviceChanged));
    EXPECT_EQ(sync.source, clockSourcePc);
    EXPECT_EQ(settings(), devices);
    EXPECT_EQ((*server)->requests().size(), 1u);
  }
}

TEST_F(SyncDeviceClockTest, RefusedClockKeysLeaveTheFileAsItWas) {
  auto server = test::UdpResponder::start([](std::string_view) { return std::nullopt; });
  ASSERT_THAT(server, IsOk());
  // The first row already holds DATETIME=7, so changing an old value would show as well as adding
  // one. The second row spells the key differently, yet it counts as the same key.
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
    // The source reads as the PC clock even though nothing was written, so callers have to look at
    // the status first.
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
  // Serial and version still match; only the root differs from what the scanner finds.
  moved.setsRoot = dir_.folder("elsewhere");
  // Taken after the folder call, so anything that call adds to the tree is part of the baseline.
  const auto files = test::treeSnapshot(dir_.path());
  const Context context;
  const auto sync = syncDeviceClock(context, scanner_, moved);
  EXPECT_THAT(sync.status, HasError(errDeviceChanged));
  EXPECT_EQ(sync.source, clockSourcePc);
  EXPECT_EQ(test::treeSnapshot(dir_.path()), files);
}

}  // namespace
}  // namespace kelvra
