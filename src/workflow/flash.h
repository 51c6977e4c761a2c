// The device side of an update: hand the image to the device shown as ready, wait for its
// answer, and set a gateway's clock. Knows nothing of the updater or the window: it reports
// its progress through a callback, named by the phases of the presentation model (view.h), and
// returns the device as last seen, with the outcome.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/files.h"
#include "device/discovery.h"
#include "device/identity.h"
#include "firmware/release.h"
#include "workflow/view.h"

namespace kelvra {

// "Прибор или его версия изменились. Проверьте подключение и повторите поиск обновлений"
extern const ErrorIdentity errDeviceNotAsShown;
// "Прошивка установлена. Не удалось безопасно настроить дату: файл обновления ещё присутствует"
extern const ErrorIdentity errBINStillPresent;

inline constexpr std::string_view textPreviousReportUnreadable =
    "Не удалось прочитать предыдущий результат обновления";
inline constexpr std::string_view textDeadlineBeforeStaging = "Время ожидания прибора истекло";
// The flash was stopped (the command line's Ctrl+C) before its first byte was written.
inline constexpr std::string_view textStoppedBeforeStaging =
    "Остановлено до записи UPDATE.BIN: на прибор ничего не записано";
inline constexpr std::string_view textClockStepFailed =
    "Прошивка установлена. Не удалось настроить дату и время";
inline constexpr std::string_view textResaveFailed =
    "Прибор не подтвердил обновление. Не удалось сохранить SETTINGS.TXT";

// Called on the flashing thread with a phase (phaseWriting, phaseSyncing, phaseWaiting and the
// three clock phases) and the bytes of the image written so far.
using FlashProgress = std::function<void(Phase phase, std::int64_t written)>;

// The staging callback for an image of `length` bytes: "writing" with the running total after
// each chunk, and "syncing" once all of it is written, when the flush and read-back follow.
[[nodiscard]] WriteProgress stagingProgress(std::uint64_t length, const FlashProgress& progress);

struct view;
// An update runs in this view: the device may be left half done, so the PC is kept awake and
// the session is not to end. A check is busy too, but leaves nothing half done on the device.
[[nodiscard]] bool updateUnderway(const view& v);

struct FlashTiming {
  // How often the volumes are looked at for the device's answer.
  Context::Clock::duration pollPeriod = std::chrono::seconds(1);
  // The port of the gateway's NTP server; tests point it at a local one.
  int ntpPort = 123;
};

struct FlashOutcome {
  // The device as found with its answer; empty when the error leaves the device as it was
  // shown before (not seen again, or the failure came before it could answer).
  std::optional<device> found;
  Status status;
};

// Validates the image, identifies the device again, stages UPDATE.BIN, re-saves SETTINGS.TXT
// and polls until the device confirms or refuses the update, then, for a gateway, sets its
// clock. Everything runs within `context`, whose deadline is the only end of the wait.
// UPDATE.BIN is never removed here: it is the device's to take.
[[nodiscard]] FlashOutcome flashDevice(const Context& context, const scanVolumes& scan,
                                       const device& shown, const release& target,
                                       std::string_view image, const FlashProgress& progress,
                                       const FlashTiming& timing = {});

}  // namespace kelvra
