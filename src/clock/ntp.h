// One SNTP exchange (NTP version 4, client mode) for the device clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"

namespace kelvra {

// Asks the server at "host:port" (an IPv6 host in brackets) for the time, once: one request of
// 48 bytes with fresh random transmit bytes, one answer within 3 seconds or the context's
// deadline. Only a sane answer to this very request counts, and only a time in 2020 to 2099;
// half the exchange time is added for the way back.
[[nodiscard]] Result<TimePoint> ntpTime(const Context& context, std::string_view address);

// The time in a server's answer to the request whose transmit bytes were `sentTransmit`, read
// with the PC's clock at `now` (for the era) and the measured round trip.
[[nodiscard]] Result<TimePoint> ntpReplyTime(std::string_view reply, std::string_view sentTransmit,
                                             TimePoint now, std::chrono::nanoseconds roundTrip);

// The 32-bit NTP seconds of a timestamp placed in the era (2^32 seconds each, the first
// beginning 1900-01-01 00:00 UTC) that puts them nearest to `now`: seconds since 1900.
[[nodiscard]] std::int64_t ntpEraSeconds(std::uint32_t seconds, TimePoint now);

}  // namespace kelvra
