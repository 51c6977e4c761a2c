#include "workflow/flash.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/files.h"
#include "device/handoff.h"
#include "model/pid.h"
#include "workflow/clock_step.h"
#include "workflow/confirmation.h"
#include "workflow/decision.h"
#include "workflow/view.h"

namespace kelvra {

bool updateUnderway(const view& v) {
  // The stages of the window's progress are exactly the phases of an update.
  return desktopView(v).progress.step != 0;
}

const ErrorIdentity errDeviceNotAsShown{
    "Прибор или его версия изменились. Проверьте подключение и повторите поиск обновлений"};
const ErrorIdentity errBINStillPresent{
    "Прошивка установлена. Не удалось безопасно настроить дату: файл обновления ещё "
    "присутствует"};

namespace {

// Pass `found` only when the device was seen again with its answer; left out, it tells the caller
// that the device shown before still stands.
FlashOutcome failed(Error error, std::optional<device> found = std::nullopt) {
  return {std::move(found), fail(std::move(error))};
}

Error wrapped(std::string_view text, const Error& cause) { return wrap(std::string(text), cause); }

struct Answer {
  device found;
  InstallConfirmation confirmation = InstallConfirmation::pending;
  updateReport report;
};

// One look for the device's answer. A failed scan or an unreadable report only means that
// nothing was found this time.
std::optional<Answer> pollOnce(const scanVolumes& scan, const device& shown, const release& target,
                               const updateReport& before) {
  auto volumes = scan();
  if (!volumes) return std::nullopt;
  for (device& candidate : findDevices(*volumes)) {
    if (candidate.serial != shown.serial || candidate.pid != shown.pid) continue;
    auto report = readReport(candidate.setsRoot);
    if (!report) continue;
    const InstallConfirmation confirmation =
        confirmInstall(shown, candidate, target, before, *report);
    if (confirmation != InstallConfirmation::pending) {
      return Answer{std::move(candidate), confirmation, std::move(*report)};
    }
  }
  return std::nullopt;
}

// After a confirmed update of a gateway: DATETIME into its SETTINGS.TXT, unless UPDATE.BIN is
// still there, which would mean the device may yet read the settings while we change them.
FlashOutcome setClock(const Context& context, const scanVolumes& scan, device found,
                      const FlashProgress& report, const FlashTiming& timing) {
  if (!gatewayPID(pidValue(found.pid))) return {std::move(found), {}};
  const auto leftover = binPresent(found.setsRoot);
  if (!leftover || *leftover) return failed(errBINStillPresent, found);
  report(phaseClockSync, 0);
  const ClockSync sync = syncDeviceClock(context, scan, found, timing.ntpPort);
  if (!sync.status) return failed(wrapped(textClockStepFailed, sync.status.error()), found);
  report(sync.source == clockSourceNtp ? phaseClockNtp : phaseClockPc, 0);
  return {std::move(found), {}};
}

}  // namespace

WriteProgress stagingProgress(std::uint64_t length, const FlashProgress& progress) {
  // Captures by value, since the callback may be used after the arguments are gone. For 100 bytes,
  // a total of 60 reports "writing" and 100 reports "syncing".
  return [length, progress](std::uint64_t written) {
    progress(written < length ? phaseWriting : phaseSyncing, static_cast<std::int64_t>(written));
  };
}

FlashOutcome flashDevice(const Context& context, const scanVolumes& scan, const device& shown,
                         const release& target, std::string_view image,
                         const FlashProgress& progress, const FlashTiming& timing) {
  const FlashProgress report = progress ? progress : [](Phase, std::int64_t) {};

  if (auto valid = validateUpgrade(shown, target, image); !valid) return failed(valid.error());

  auto again = deviceBySerial(scan, shown.serial, shown.pid);
  if (!again || *again != shown) return failed(errDeviceNotAsShown);

  auto before = readReport(shown.setsRoot);
  if (!before) return failed(wrapped(textPreviousReportUnreadable, before.error()));

  if (auto open = context.check(); !open) {
    // A stop asked for is not a device that kept us waiting.
    if (is(open.error(), errCancelled)) {
      return failed(summarised(std::string(textStoppedBeforeStaging), open.error()));
    }
    return failed(wrapped(textDeadlineBeforeStaging, open.error()));
  }

  report(phaseWriting, 0);
  auto staged = stageBIN(shown.setsRoot, image, stagingProgress(image.size(), report));
  if (!staged) return failed(staged.error());

  report(phaseWaiting, 0);
  // Saving the settings unchanged tells the device that the host has finished writing.
  const Status resaved = rewriteSettings(scan, shown);

  auto next = Context::Clock::now();
  for (;;) {
    if (auto answer = pollOnce(scan, shown, target, *before)) {
      switch (answer->confirmation) {
        case InstallConfirmation::failed: {
          Error refused("Прибор отклонил обновление (" + result(answer->report) + ")");
          return failed(std::move(refused), std::move(answer->found));
        }
        case InstallConfirmation::mismatch: {
          Error other("Прибор сообщил CRC " + answer->found.crc + " вместо " + target.crc);
          return failed(std::move(other), std::move(answer->found));
        }
        case InstallConfirmation::ok:
          return setClock(context, scan, std::move(answer->found), report, timing);
        case InstallConfirmation::pending:
          break;
      }
    }
    // A poll slower than the period makes the next one follow at once, not a burst of them.
    next = std::max(next + timing.pollPeriod, Context::Clock::now());
    if (!context.sleepFor(next - Context::Clock::now())) break;
  }

  if (!resaved) return failed(wrapped(textResaveFailed, resaved.error()));
  return failed(Error("Прибор не подтвердил установку версии " + target.version +
                      ". Проверьте подключение и UPDATE.TXT на диске настроек"));
}

}  // namespace kelvra
