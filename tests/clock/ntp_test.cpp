/*
 * Exercises an NTP client against a UDP responder: a request arrives, the responder's function
 * builds or withholds a reply, and ntpTime turns the outcome into a time or an error. Replies
 * start from a sane 48-byte answer, which a case may then change. Placing 32-bit seconds in an era
 * is tested apart, without a network. The responder keeps the requests it got, which shows that a
 * call sends one packet even when the reply is refused or never comes. The last test asks a real
 * server and is skipped where no port is given.
 */
#include "clock/ntp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "base/context.h"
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
using test::UdpResponder;

// Seconds from 1900, where NTP starts counting, to 1970: 25567 days × 86400.
constexpr std::int64_t unixEpochInNtp = 2208988800;

// The cast drops the era, as the wire format does. 2026-01-01 gives 1767225600 + 2208988800 =
// 3976214400, which still fits; from 2036-02-07T06:28:16Z on the sum reaches 2^32 and the result
// starts again at 0.
std::uint32_t ntpSecondsOf(TimePoint moment) {
  const auto unix = std::chrono::floor<std::chrono::seconds>(moment).time_since_epoch().count();
  return static_cast<std::uint32_t>(unix + unixEpochInNtp);
}

// Writes the highest byte first whatever the machine's own byte order. The string must already
// hold four bytes from `at` on, as nothing here grows it.
void putBigEndian32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// What a sane server sends back: no leap warning, version 4, server mode, stratum 2, our
// transmit bytes as its originate, and the given time as its transmit timestamp.
std::string serverReply(std::string_view request, std::uint32_t seconds, std::uint32_t fraction) {
  std::string reply(48, '\0');
  // In bits 0x24 is 00 100 100: leap indicator 0, version 4, mode 4. The first bytes set by the
  // cases below divide the same way.
  reply[0] = 0x24;
  reply[1] = 2;
  if (request.size() >= 48) reply.replace(24, 8, request.substr(40, 8));
  putBigEndian32(reply, 40, seconds);
  putBigEndian32(reply, 44, fraction);
  return reply;
}

// The result lies within half an era, 2^31 seconds, of the PC clock; at exactly that distance the
// clock's own era wins. On 2026-01-01 the clock stands at 3976214400, so 1828730752 is exactly
// 2^31 behind and stays in 1957, while one second less gains 2^32 and lands in 2094.
TEST(NtpEraSeconds, PlacesTheSecondsInTheEraNearestThePcClock) {
  struct Case {
    const char* name;
    const char* now;
    std::uint32_t seconds;
    const char* expected;
  } cases[] = {
      {"a current time keeps the current era", "2026-01-01T00:00:00Z", 3976214405,
       "2026-01-01T00:00:05Z"},
      {"just after the 2036 wrap, seen from just before it", "2036-02-07T06:28:00Z", 10,
       "2036-02-07T06:28:26Z"},
      {"just before the 2036 wrap, seen from just after it", "2036-02-07T06:29:16Z", 4294967286,
       "2036-02-07T06:28:06Z"},
      {"after the wrap seen from 2026 is 2036, not 1900", "2026-01-01T00:00:00Z", 10,
       "2036-02-07T06:28:26Z"},
      {"exactly half an era behind stays behind", "2026-01-01T00:00:00Z", 1828730752,
       "1957-12-13T20:45:52Z"},
      {"more than half an era behind moves one era on", "2026-01-01T00:00:00Z", 1828730751,
       "2094-01-19T03:14:07Z"},
      {"exactly half an era ahead stays ahead", "2036-02-07T06:29:16Z", 2147483708,
       "2104-02-26T09:43:24Z"},
      {"more than half an era ahead moves one era back", "2036-02-07T06:29:16Z", 2147483709,
       "1968-01-20T03:15:09Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t placed = ntpEraSeconds(c.seconds, at(c.now));
    const std::chrono::sys_seconds unix{std::chrono::seconds(placed - unixEpochInNtp)};
    EXPECT_EQ(formatRfc3339({unix, 0, 0}), c.expected);
  }
}

class NtpTimeTest : public ::testing::Test {
 protected:
  // A responder whose answer is a sane reply for the PC clock's time, then changed by `spoil`.
  void startWith(std::function<void(std::string& reply)> spoil) {
    // The responder calls this after startWith has returned, so `spoil` is captured by value; a
    // reference would dangle. It runs on the finished reply and can therefore overwrite any field.
    auto responder = UdpResponder::start([spoil](std::string_view request) {
      std::string reply = serverReply(request, ntpSecondsOf(nowUtc()), 0);
      spoil(reply);
      return std::optional<std::string>(reply);
    });
    ASSERT_THAT(responder, IsOk());
    // The assignment destroys the previous case's responder, so the request count checked at the
    // end of a case covers that case alone.
    responder_ = std::move(*responder);
  }

  std::unique_ptr<UdpResponder> responder_;
};

// Each refused row spoils one property of an otherwise sane reply, so the refusal can only come
// from that property. Byte 31 is the last of the originate field: flipping one bit there shows
// that the comparison reaches the field's end.
TEST_F(NtpTimeTest, RefusesRepliesThatAreNotASaneAnswerToThisRequest) {
  constexpr const char* badReply = "Некорректный ответ сервера времени";
  struct Case {
    const char* name;
    std::function<void(std::string&)> spoil;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {"a version 3 server is accepted", [](std::string& r) { r[0] = 0x1C; }, nullptr},
      {"client mode echoed back", [](std::string& r) { r[0] = 0x23; }, badReply},
      {"broadcast mode", [](std::string& r) { r[0] = 0x25; }, badReply},
      {"leap indicator 3: server not synchronised", [](std::string& r) { r[0] = '\xE4'; },
       badReply},
      {"version 2", [](std::string& r) { r[0] = 0x14; }, badReply},
      {"version 5", [](std::string& r) { r[0] = 0x2C; }, badReply},
      {"stratum 0: kiss-o'-death", [](std::string& r) { r[1] = 0; }, badReply},
      {"stratum 16: unsynchronised", [](std::string& r) { r[1] = 16; }, badReply},
      {"originate of another request", [](std::string& r) { r[31] ^= 1; }, badReply},
      {"47 bytes", [](std::string& r) { r.resize(47); }, badReply},
      {"transmit timestamp all zero",
       [](std::string& r) { r.replace(40, 8, std::string(8, '\0')); }, "Сервер не передал время"},
      {"server time in 2019",
       [](std::string& r) { putBigEndian32(r, 40, ntpSecondsOf(at("2019-12-31T23:59:59Z"))); },
       "Некорректная дата сервера времени"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startWith(c.spoil);
    const Context context;
    const TimePoint before = nowUtc();
    const auto time = ntpTime(context, responder_->address());
    if (c.message == nullptr) {
      ASSERT_THAT(time, IsOk());
      // The server's whole seconds, plus half an exchange that lay within this call.
      const TimePoint after = nowUtc();
      // The reply's fraction is zero, so the result may lie before the call began: a reply made at
      // 10.8 s says 10, although the call started at 10.7 s.
      EXPECT_GE(*time, std::chrono::floor<std::chrono::seconds>(before));
      EXPECT_LE(*time, after + (after - before));
    } else {
      EXPECT_THAT(time, HasMessage(c.message));
    }
    EXPECT_EQ(responder_->requests().size(), 1u);
  }
}

// The first byte, 0x23, is version 4 in client mode. The transmit field carries random bytes
// instead of a time, and a reply must echo them, so they have to differ between calls.
TEST_F(NtpTimeTest, SendsOneRequestWithFreshRandomTransmitBytes) {
  startWith([](std::string&) {});
  const Context context;
  ASSERT_THAT(ntpTime(context, responder_->address()), IsOk());
  ASSERT_THAT(ntpTime(context, responder_->address()), IsOk());
  const auto requests = responder_->requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const std::string& request : requests) {
    ASSERT_EQ(request.size(), 48u);
    EXPECT_EQ(request[0], 0x23);
    EXPECT_EQ(request.substr(1, 39), std::string(39, '\0'));
  }
  EXPECT_NE(requests[0].substr(40), requests[1].substr(40));
  EXPECT_NE(requests[0].substr(40), std::string(8, '\0'));
}

TEST_F(NtpTimeTest, PlacesAReplyAfterThe2036WrapIn2036WithFractionAndHalfTheExchange) {
  // The answer is held back, so the exchange takes at least that long.
  constexpr auto holdBack = 300ms;
  auto responder = UdpResponder::start([&](std::string_view request) {
    std::this_thread::sleep_for(holdBack);
    return std::optional<std::string>(serverReply(request, 10, 0x80000000));
  });
  ASSERT_THAT(responder, IsOk());
  const Context context;
  const auto time = ntpTime(context, (*responder)->address());
  ASSERT_THAT(time, IsOk());
  // Fraction 0x80000000 is half of 2^32, hence the .5 second. Half the exchange is added to it: at
  // least 300 / 2 = 150 ms, and at most half of 3 s, which is 1500 ms.
  const TimePoint sent = at("2036-02-07T06:28:26.5Z");
  EXPECT_GE(*time, sent + holdBack / 2);
  // The exchange itself ends within 3 seconds.
  EXPECT_LE(*time, sent + 1500ms);
}

// The 200 ms lie well inside the exchange's own limit of 3 seconds, so it is the context that must
// end the wait, and its error must reach the caller.
TEST_F(NtpTimeTest, SilenceEndsWithTheContextsDeadline) {
  auto responder = UdpResponder::start([](std::string_view) { return std::nullopt; });
  ASSERT_THAT(responder, IsOk());
  const Context root;
  const Context context(root, Context::Clock::now() + 200ms);
  EXPECT_THAT(ntpTime(context, (*responder)->address()), HasError(errDeadline));
  EXPECT_EQ((*responder)->requests().size(), 1u);
}

// Without an outer deadline the exchange's own limit of 3 seconds ends the wait.
TEST_F(NtpTimeTest, SilenceWithoutADeadlineEndsAfterThreeSeconds) {
  auto responder = UdpResponder::start([](std::string_view) { return std::nullopt; });
  ASSERT_THAT(responder, IsOk());
  const Context context;
  const auto started = std::chrono::steady_clock::now();
  const auto time = ntpTime(context, (*responder)->address());
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(time.has_value());
  EXPECT_GE(waited, 2900ms);
  EXPECT_LT(waited, 30s);
  EXPECT_EQ((*responder)->requests().size(), 1u);
}

TEST(NtpTime, AsksTheLocalTimeServer) {
  const auto port = test::getEnv("KELVRA_TEST_NTP_PORT");
  // An empty variable counts as unset, since it would leave an address without a port.
  if (!port || port->empty()) {
    GTEST_SKIP() << "KELVRA_TEST_NTP_PORT is not set: scripts/test starts the time server";
  }
  const Context context;
  const auto time = ntpTime(context, "127.0.0.1:" + *port);
  ASSERT_THAT(time, IsOk());
  // The server tells this machine's own clock.
  const auto difference = *time - nowUtc();
  EXPECT_LT(std::chrono::abs(difference), 1s);
}

}  // namespace
}  // namespace kelvra
