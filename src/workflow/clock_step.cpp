/*
 * Works out the time inside the callback given to rewriteSettings, because the NTP host and the
 * offset are read from the same settings bytes that are then rewritten.
 */
#include "workflow/clock_step.h"

#include <chrono>

#include "base/time.h"
#include "clock/device_clock.h"
#include "clock/ntp.h"
#include "device/handoff.h"

namespace kelvra {

namespace {

constexpr int ntpPort = 123;
constexpr auto ntpLimit = std::chrono::seconds(3);

}  // namespace

ClockSync syncDeviceClock(const Context& context, const scanVolumes& scanner,
                          const device& expected) {
  return syncDeviceClock(context, scanner, expected, ntpPort);
}

ClockSync syncDeviceClock(const Context& context, const scanVolumes& scanner,
                          const device& expected, int port) {
  // Starts as the PC source and changes only once an NTP answer is in hand, so a rewrite that
  // fails earlier also reports "pc".
  ClockSync sync{clockSourcePc, {}};
  sync.status =
      rewriteSettings(scanner, expected, [&](std::string_view bytes) -> Result<std::string> {
        auto settings = clockSettings(bytes);
        if (!settings) return fail(settings.error());
        TimePoint moment = nowUtc();
        // Without a host in the settings, the PC time taken above is used and nothing is spent on
        // waiting.
        if (!settings->ntpHost.empty()) {
          const Context limit(context, Context::Clock::now() + ntpLimit);
          if (auto time = ntpTime(limit, ntpAddress(settings->ntpHost, port))) {
            moment = *time;
            sync.source = clockSourceNtp;
          } else {
            // Not reported: the PC clock, read again after the wait, stands in.
            moment = nowUtc();
          }
        }
        return settingsWithDateTime(bytes, moment, settings->offsetSeconds);
      });
  return sync;
}

}  // namespace kelvra
