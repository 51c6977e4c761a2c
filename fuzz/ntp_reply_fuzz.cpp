// Answers from a time server on the network. The first byte picks the PC's clock and whether
// the answer echoes our transmit bytes, the next two the measured round trip in milliseconds;
// the rest is the datagram. A time that is accepted must be the one the answer's transmit
// field states (in the era nearest the PC's clock) plus half the round trip, in 2020 to 2099,
// and only an answer from a server to this very request may give one.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/time.h"
#include "clock/ntp.h"
#include "fuzz_support.h"

namespace {

using namespace kelvra;
using std::chrono::nanoseconds;

TimePoint at(const char* text) { return *toTimePoint(*parseRfc3339(text)); }

// Ordinary, just before and after the 2036 era change, and near the end of the accepted years.
const TimePoint& pcClock(unsigned pick) {
  static const TimePoint clocks[] = {at("2026-01-01T00:00:00Z"), at("2036-02-07T06:00:00Z"),
                                     at("2036-02-07T06:50:00Z"), at("2099-12-31T23:00:00Z")};
  return clocks[pick % 4];
}

std::uint32_t bigEndian32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

constexpr std::string_view ourTransmit{"\x01\x23\x45\x67\x89\xAB\xCD\xEF", 8};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const unsigned pick = data[0];
  const nanoseconds roundTrip =
      std::chrono::milliseconds(static_cast<unsigned>(data[1]) << 8 | data[2]);
  const std::string_view reply(reinterpret_cast<const char*>(data) + 3, size - 3);
  // Most inputs echo our bytes so that the time fields are reached; the others test the echo.
  const bool echo = (pick & 0x80) == 0 && reply.size() >= 32;
  const std::string_view sent = echo ? reply.substr(24, 8) : ourTransmit;
  const TimePoint now = pcClock(pick);

  const auto moment = ntpReplyTime(reply, sent, now, roundTrip);
  const auto again = ntpReplyTime(reply, sent, now, roundTrip);
  if (again.has_value() != moment.has_value() || (moment && *again != *moment)) {
    violated("another answer the second time");
  }
  if (!moment) return 0;

  if (reply.size() < 48) violated("a short answer was accepted");
  const unsigned first = static_cast<unsigned char>(reply[0]);
  const unsigned stratum = static_cast<unsigned char>(reply[1]);
  if ((first & 7) != 4) violated("an answer not from a server was accepted");
  if ((first >> 6) == 3) violated("an unsynchronised server was accepted");
  if (((first >> 3) & 7) < 3 || ((first >> 3) & 7) > 4)
    violated("another NTP version was accepted");
  if (stratum < 1 || stratum > 15) violated("a stratum outside 1 to 15 was accepted");
  if (reply.substr(24, 8) != sent) violated("an answer to another request was accepted");
  if (!yearWithin(*moment, 2020, 2099)) violated("a time outside 2020 to 2099 was accepted");

  // Back to the transmit field: seconds since 1900 modulo 2^32, and the fraction to within the
  // nanosecond that the conversion rounds down.
  const TimePoint sentAt = *moment - nanoseconds(roundTrip.count() / 2);
  const auto since1970 = std::chrono::floor<std::chrono::seconds>(sentAt).time_since_epoch();
  const std::int64_t since1900 = since1970.count() + 2208988800;
  if (static_cast<std::uint32_t>(since1900) != bigEndian32(reply, 40)) violated("other seconds");
  const std::int64_t nanos = (sentAt - std::chrono::floor<std::chrono::seconds>(sentAt)).count();
  const std::uint64_t fraction = bigEndian32(reply, 44);
  if (static_cast<std::uint64_t>(nanos) != (fraction * 1'000'000'000) >> 32)
    violated("other fraction");
  const auto distance = std::chrono::abs(sentAt - now);
  if (distance > std::chrono::seconds(std::int64_t{1} << 31) + std::chrono::seconds(1)) {
    violated("not the era nearest the PC's clock");
  }
  return 0;
}
