// The state object of the update workflow: the desktop mode runs one, -flash one per device.
// It knows the attached devices, which one is selected, what the catalog says about it and what
// the workflow is doing; a front end only asks it to start work and reads copies of its `view`.
//
// One mutex guards the view, the close flag, the selection and the device list. It is never
// held while scanning, reading files or using the network. `busy` in the view is the ownership
// token of the workflow: it is set under the lock by whoever starts work, together with that
// work's first view, and cleared only by that work's last publication, so at most one check or
// flash runs at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/http.h"
#include "device/discovery.h"
#include "firmware/catalog_source.h"
#include "workflow/firmware_cache.h"
#include "workflow/flash.h"
#include "workflow/view.h"

namespace kelvra {

inline constexpr std::string_view textCatalogUnreachable =
    "Не удалось проверить обновления. Проверьте подключение к интернету и повторите попытку.";

inline constexpr std::string_view textVerifying = "Проверяем версию и контрольные суммы";
inline constexpr std::string_view textKeepConnected = "Оставьте USB и питание подключёнными";
inline constexpr std::string_view textCatalogBINFailed = "Не удалось получить BIN из каталога";

struct UpdaterOptions {
  // Everything from the first look at the device to the end of the clock step; the image's
  // download before it is bounded by its HTTP client alone.
  Context::Clock::duration flashDeadline = std::chrono::seconds(90);
  FlashTiming flash;
  // Called with every view published, under the updater's lock: it must return at once and
  // not call the updater. The window needs none (it polls the snapshot on a timer); -flash
  // records each device's views with it.
  std::function<void(const view&)> published;
  // The device (its deviceIdentity) the updater works on from the start; empty: the first
  // device seen. The command line runs one updater per device and pins each to its own.
  std::string selection;
  // The command line's shared catalogs and images (it must outlive the updater); none: each
  // check and flash fetches its own, as the window does.
  FirmwareCache* cache = nullptr;
  // With a cache: told when a refused fetch is to be tried again.
  RetryNote retrying;
};

struct DeviceChoice {
  std::string text;  // "Прибор 1 из 2  ›"
  bool enabled = false;
};

// What the window draws, taken at one moment: the choice depends on the view's `busy`, so the
// two read under two locks could disagree about whether work runs.
struct DesktopState {
  view current;
  DeviceChoice choice;
};

class updater {
 public:
  using Clock = Context::Clock;

  // `catalog` is copied into every check; the clients `network` names must outlive the updater.
  updater(catalogSource catalog, scanVolumes scan, const HttpClients& network,
          UpdaterOptions options = {});
  // Cancels the task it runs, if any, and waits for it.
  ~updater();
  updater(const updater&) = delete;
  updater& operator=(const updater&) = delete;

  [[nodiscard]] view snapshot() const;
  // Replaces the view; its revision becomes the current one plus one, whatever it carried.
  void publish(view v);

  // Refused (false) while closing or busy; otherwise "searching", then a check on a task.
  bool startCheck();
  // Scans, selects and checks the catalog: the body of the check task.
  void check(const Context& context);
  // Publishes the outcome for the selection's result: "no-device" or "error" for an error,
  // else "checking" and then one of "catalog-error", "unavailable", "older", "current",
  // "pending", "ready".
  void checkCatalog(const Context& context, const Result<device>& selection);
  // Every `period`, looks whether the attached device or the error changed and then checks it
  // again, on the calling thread. Returns when the context ends. Ticks that fall due during a
  // check are not stored up: at most one follows at once.
  void watchUSB(const Context& context, Clock::duration period = std::chrono::seconds(3));
  // The selected device among those attached now, or errNoDevice; the first device seen becomes
  // the selection, which a later scan never changes.
  [[nodiscard]] Result<device> selectedDevice();
  // Refused (false) while closing, busy or without known devices; otherwise selects the next
  // device of the last scan and checks it on a task.
  bool nextDevice();
  [[nodiscard]] DeviceChoice deviceChoice() const;
  // The view and the device choice under one lock.
  [[nodiscard]] DesktopState desktopState() const;
  // Refused (false) unless the phase is "ready", nothing is busy or closing, and `revision` is
  // the current one: a window that drew an older view cannot start a flash. Otherwise
  // "verifying", then the flash on a task.
  bool startFlash(std::uint64_t revision);
  // Downloads the image and runs the device's side of the update from the view `task` (the
  // "verifying" one), publishing progress and finally "success" or "error": the flash task.
  void flash(const Context& context, view task);
  // Refused (false) while closing or busy; otherwise nothing starts any more and the window may
  // close.
  bool startClose();

 private:
  // Under the lock: the "searching" view that starts any work.
  void setSearchingLocked();
  // Under the lock: starts a check on the updater's task. Returns the previous task, finished
  // but perhaps not yet returned, for the caller to join once the lock is released.
  [[nodiscard]] std::jthread startCheckTaskLocked();
  // publish() for a view that already carries its fields; under the lock.
  void publishLocked(view v);
  // One tick of watchUSB.
  void watchOnce(const Context& context);
  [[nodiscard]] DeviceChoice deviceChoiceLocked() const;

  const catalogSource catalog_;
  const scanVolumes scan_;
  const HttpClients network_;
  const UpdaterOptions options_;

  mutable std::mutex mu_;
  view view_;
  bool closing_ = false;
  std::string selected_;
  std::vector<device> devices_;
  // Scans are numbered as they start; the device list is that of the latest-started scan that
  // has finished, so a slow scan that began earlier cannot put back what it saw then.
  std::uint64_t scansStarted_ = 0;
  std::uint64_t devicesScan_ = 0;
  // The check (and later the flash) task. Only started while `busy` was false, which its
  // predecessor's last publication made so, so the predecessor has nothing left but to return.
  std::jthread task_;
};

}  // namespace kelvra
