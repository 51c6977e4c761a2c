// Setting a gateway's clock after an update: the time from its NTP server (else the PC clock)
// written as DATETIME into the SETTINGS.TXT of the very device that was updated.
#pragma once

#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "device/discovery.h"

namespace kelvra {

inline constexpr std::string_view clockSourceNtp = "ntp";
inline constexpr std::string_view clockSourcePc = "pc";

struct ClockSync {
  std::string_view source;  // clockSourceNtp or clockSourcePc
  Status status;            // the error of the rewrite, which includes the clock keys
};

// Rewrites DATETIME in the device's SETTINGS.TXT with the time of its NTP server (at most 3
// seconds, within the context) or else the PC clock. An NTP failure is not an error: the
// source "pc" is its only trace. Refused clock keys leave the file as it was, and so does a
// device that wrote to it during the wait (errDeviceChanged): what it wrote stays.
[[nodiscard]] ClockSync syncDeviceClock(const Context& context, const scanVolumes& scanner,
                                        const device& expected);
// The same with the NTP server asked on another port than 123, for tests' local servers.
[[nodiscard]] ClockSync syncDeviceClock(const Context& context, const scanVolumes& scanner,
                                        const device& expected, int ntpPort);

}  // namespace kelvra
