// A gateway's clock in its SETTINGS.TXT: the clock keys it states, and the file with a new
// DATETIME value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"

namespace kelvra {

struct ClockSettings {
  std::string ntpHost;           // empty: no NTP exchange
  std::int64_t offsetSeconds{};  // east of UTC
};

// NTP_HOST, NTP_TZHOUR and NTP_TZMIN, keys in any letter case. Without NTP_TZHOUR the offset
// is the PC's own at this moment, and NTP_TZMIN is not looked at.
[[nodiscard]] Result<ClockSettings> clockSettings(std::string_view bytes);

// The file with every DATETIME line given the device's local time (Unix time of `moment` plus
// the offset), or with such a line added; all other bytes stay as they were.
[[nodiscard]] Result<std::string> settingsWithDateTime(std::string_view bytes, TimePoint moment,
                                                       std::int64_t offsetSeconds);

// "host:port", with an IPv6 host (any host with a colon) in brackets.
[[nodiscard]] std::string ntpAddress(std::string_view host, int port);

}  // namespace kelvra
