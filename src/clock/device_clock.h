// Setting a gateway's clock after an update: the clock keys of its SETTINGS.TXT, the time from
// its NTP server (else the PC clock), and the DATETIME value written back into the same file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "device/discovery.h"

namespace kelvra {

inline constexpr std::string_view clockSourceNtp = "ntp";
inline constexpr std::string_view clockSourcePc = "pc";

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

struct ClockSync {
  std::string_view source;  // clockSourceNtp or clockSourcePc
  Status status;            // the error of the rewrite, which includes the clock keys
};

// Rewrites DATETIME in the device's SETTINGS.TXT with the time of its NTP server (at most 3
// seconds, within the context) or else the PC clock. An NTP failure is not an error: the
// source "pc" is its only trace. Refused clock keys leave the file as it was.
[[nodiscard]] ClockSync syncDeviceClock(const Context& context, const scanVolumes& scanner,
                                        const device& expected);
// The same with the NTP server asked on another port than 123, for tests' local servers.
[[nodiscard]] ClockSync syncDeviceClock(const Context& context, const scanVolumes& scanner,
                                        const device& expected, int ntpPort);

}  // namespace kelvra
