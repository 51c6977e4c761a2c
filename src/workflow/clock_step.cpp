#include "workflow/clock_step.h"

#include <chrono>
#include <optional>
#include <string>

#include "base/read.h"
#include "base/time.h"
#include "clock/device_clock.h"
#include "clock/ntp.h"
#include "device/handoff.h"
#include "model/settings_text.h"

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
  ClockSync sync{clockSourcePc, {}};
  // The time is asked for before the file is taken for rewriting: the device may write to
  // SETTINGS.TXT during the wait for a server, and a copy read before the wait and written back
  // after it would undo that. This read only names the server; the rewrite reads the file again
  // and writes at once.
  const auto seen = readSmallFile(rootFile(expected.setsRoot, settingsFileName), settingsFileLimit);
  auto settings = seen ? clockSettings(*seen) : Result<ClockSettings>(fail(seen.error()));
  std::optional<TimePoint> serverTime;
  Context::Clock::time_point answered;
  if (settings && !settings->ntpHost.empty()) {
    const Context limit(context, Context::Clock::now() + ntpLimit);
    if (auto time = ntpTime(limit, ntpAddress(settings->ntpHost, port))) {
      serverTime = *time;
      answered = Context::Clock::now();
    }
  }
  // The rewrite's own checks (the device as expected, the file its own) come first; a failure
  // of the read above is reported only when they pass.
  sync.status =
      rewriteSettings(scanner, expected, [&](std::string_view bytes) -> Result<std::string> {
        if (!seen) return fail(seen.error());
        // The device wrote to the file while the time was asked for. What it wrote stays: the
        // step is refused as the re-save after the image refuses a device that changed, rather
        // than tried again while the device may still be writing.
        if (bytes != *seen) return fail(errDeviceChanged);
        if (!settings) return fail(settings.error());
        TimePoint moment;
        if (serverTime) {
          // The server's time, carried on by what the rewrite took so far.
          moment = *serverTime + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     Context::Clock::now() - answered);
          sync.source = clockSourceNtp;
        } else {
          // A failed exchange is not reported: the PC clock stands in.
          moment = nowUtc();
        }
        return settingsWithDateTime(bytes, moment, settings->offsetSeconds);
      });
  return sync;
}

}  // namespace kelvra
