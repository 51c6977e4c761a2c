/*
 * Asks a time server once over UDP and turns its answer into a moment. ntpTime puts random bytes
 * in the transmit field, sends the packet and hands the reply, the PC's time and the measured
 * round trip to ntpReplyTime. That checks the reply against those bytes before reading its
 * timestamp, has ntpEraSeconds settle the era and adds half the round trip. It takes the PC's time
 * as a parameter and reads no clock itself.
 */
#include "clock/ntp.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>

#include "base/crypto.h"
#include "base/udp.h"

namespace kelvra {

namespace {

constexpr std::string_view textBadReply = "Некорректный ответ сервера времени";
constexpr std::string_view textNoTime = "Сервер не передал время";
constexpr std::string_view textBadDate = "Некорректная дата сервера времени";

constexpr std::size_t packetSize = 48;
constexpr std::size_t answerLimit = 512;
constexpr auto exchangeLimit = std::chrono::seconds(3);
constexpr std::int64_t eraLength = std::int64_t{1} << 32;
constexpr std::int64_t halfEra = std::int64_t{1} << 31;
constexpr std::int64_t unixEpochInNtp = 2208988800;             // 1970-01-01 in seconds since 1900
constexpr std::int64_t maxUnixSeconds = std::int64_t{1} << 33;  // the year 2242

// Each of these fields is 8 bytes, seconds then fraction, so the transmit field ends exactly at
// packetSize.
constexpr std::size_t originateAt = 24;
constexpr std::size_t transmitAt = 40;

std::uint32_t bigEndian32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

// Byte 0 carries the leap indicator (2 bits), the version (3) and the mode (3).
bool saneReply(std::string_view reply, std::string_view sentTransmit) {
  // Must come first: the reads below and those in ntpReplyTime rely on 48 bytes being there. A
  // first byte of 0x24 then splits into leap 0, version 4 and mode 4, a server's answer.
  if (reply.size() < packetSize) return false;
  const auto first = static_cast<unsigned char>(reply[0]);
  const unsigned leap = first >> 6;
  const unsigned version = (first >> 3) & 7;
  const unsigned mode = first & 7;
  const auto stratum = static_cast<unsigned char>(reply[1]);
  // The originate field echoes our transmit bytes: anything else answers another request.
  return mode == 4 && leap != 3 && (version == 3 || version == 4) && stratum >= 1 &&
         stratum <= 15 && reply.substr(originateAt, 8) == sentTransmit;
}

}  // namespace

std::int64_t ntpEraSeconds(std::uint32_t seconds, TimePoint now) {
  const std::int64_t pc =
      std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count() + unixEpochInNtp;
  // Floor division, so that a PC clock before 1900 still lands in era -1.
  const std::int64_t era = pc >= 0 ? pc / eraLength : -((-pc + eraLength - 1) / eraLength);
  std::int64_t candidate = era * eraLength + seconds;
  // The candidate starts in the PC's own era, so one step either way is enough. With the PC 10
  // seconds before the end of an era and a server value of 5, it lies 2^32 - 15 seconds behind and
  // moves up an era, to 15 seconds ahead.
  if (candidate - pc > halfEra) candidate -= eraLength;
  if (pc - candidate > halfEra) candidate += eraLength;
  return candidate;
}

Result<TimePoint> ntpReplyTime(std::string_view reply, std::string_view sentTransmit,
                               TimePoint now, std::chrono::nanoseconds roundTrip) {
  if (!saneReply(reply, sentTransmit)) return fail(std::string(textBadReply));

  const std::uint32_t seconds = bigEndian32(reply, transmitAt);
  const std::uint32_t fraction = bigEndian32(reply, transmitAt + 4);
  if (seconds == 0 && fraction == 0) return fail(std::string(textNoTime));

  using std::chrono::nanoseconds;
  const std::int64_t unixSeconds = ntpEraSeconds(seconds, now) - unixEpochInNtp;
  // Far outside the accepted years anyway, and beyond what nanoseconds since 1970 can hold.
  if (unixSeconds < 0 || unixSeconds > maxUnixSeconds) return fail(std::string(textBadDate));
  // The fraction counts units of 1/2^32 second: 0x80000000 gives 500,000,000 ns. The product stays
  // below 2^62, so 64 bits hold it.
  const auto fractionNanos =
      static_cast<std::int64_t>((std::uint64_t{fraction} * 1'000'000'000) >> 32);
  const TimePoint moment = TimePoint(std::chrono::seconds(unixSeconds)) +
                           nanoseconds(fractionNanos) + nanoseconds(roundTrip.count() / 2);
  if (!yearWithin(moment, 2020, 2099)) return fail(std::string(textBadDate));
  return moment;
}

Result<TimePoint> ntpTime(const Context& context, std::string_view address) {
  std::string request(packetSize, '\0');
  request[0] = 0x23;  // no leap warning, version 4, client
  if (auto drawn = randomBytes(request.data() + transmitAt, 8); !drawn) return fail(drawn.error());
  // A view into `request`, which must stay alive and unchanged until the reply has been compared
  // with it.
  const std::string_view sentTransmit = std::string_view(request).substr(transmitAt, 8);

  auto answer = udpExchange(context, address, request, answerLimit, exchangeLimit);
  if (!answer) return fail(answer.error());
  // The PC's time only picks the era here, so it may be decades off without changing the result.
  return ntpReplyTime(answer->bytes, sentTransmit, nowUtc(),
                      std::chrono::duration_cast<std::chrono::nanoseconds>(answer->receivedAt -
                                                                           answer->sentAt));
}

}  // namespace kelvra
