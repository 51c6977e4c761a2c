// What the desktop window shows, as one record: the updater publishes a new `view` on every
// change and the window draws copies of it. `desktopView` turns a view into the window's texts,
// button states and progress; it is pure, so every rule of it is tested without a window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "device/identity.h"
#include "firmware/release.h"

namespace kelvra {

inline constexpr std::string_view phaseSearching = "searching";
inline constexpr std::string_view phaseNoDevice = "no-device";
inline constexpr std::string_view phaseChecking = "checking";
inline constexpr std::string_view phaseReady = "ready";
inline constexpr std::string_view phaseCurrent = "current";
inline constexpr std::string_view phaseOlder = "older";
inline constexpr std::string_view phaseUnavailable = "unavailable";
inline constexpr std::string_view phaseCatalogError = "catalog-error";
inline constexpr std::string_view phasePending = "pending";
inline constexpr std::string_view phaseVerifying = "verifying";
inline constexpr std::string_view phaseWriting = "writing";
inline constexpr std::string_view phaseSyncing = "syncing";
inline constexpr std::string_view phaseWaiting = "waiting";
inline constexpr std::string_view phaseClockSync = "clock-sync";
inline constexpr std::string_view phaseClockNtp = "clock-ntp";
inline constexpr std::string_view phaseClockPc = "clock-pc";
inline constexpr std::string_view phaseSuccess = "success";
inline constexpr std::string_view phaseError = "error";

struct PhaseTitle {
  std::string_view phase;
  std::string_view title;  // the window's status headline
};
// The 18 phases in workflow order with their titles; fixed at build time.
[[nodiscard]] const PhaseTitle (&phaseTitles())[18];
// The title of the phase, or empty text for a phase that is not in the table.
[[nodiscard]] std::string_view phaseTitle(std::string_view phase);

// The published state. Copies share the device and entry they point to, which are never
// changed once published, so a copy may be read without any lock.
struct view {
  std::uint64_t revision = 0;  // one more on every publication
  std::string phase;           // empty before the first publication
  std::string message;         // the detail line under the status
  std::shared_ptr<const device> gateway;
  std::shared_ptr<const release> target;
  bool busy = false;         // a background operation owns the workflow
  std::int64_t written = 0;  // bytes of the image written so far
};

struct desktopProgress {
  int step = 0;      // 1 preparing, 2 writing, 3 confirming; 0 none
  int percent = -1;  // -1: no percentage is shown
};

// The connection badge: no device, a device attached, and a device restarting to install its
// update (it is gone from USB for a while, and the badge must not say it is attached).
inline constexpr std::string_view textNoUSB = "Ожидаем USB";
inline constexpr std::string_view textConnected = "USB подключён";
inline constexpr std::string_view textAwaitingDevice = "Ожидаем прибор";

// Everything the window and the console show of one view. Each field is computed from that view
// alone, so texts drawn from one desktopContent can never show two different moments.
struct desktopContent {
  std::string serial = "\u2014";
  std::string pid = "\u2014";
  std::string connection = std::string(textNoUSB);
  std::string installed = "\u2014";
  std::string available = "\u2014";
  std::string status;
  std::string detail;
  bool canCheck = false;
  bool canUpdate = false;
  bool busy = false;
  desktopProgress progress;
  bool connected = false;  // the badge in its attached colours
  bool canClose = true;    // "Закрыть" and Alt+F4: never while work runs
  bool success = false;    // the success layout: icon and green status

  friend bool operator==(const desktopContent&, const desktopContent&) = default;
};

[[nodiscard]] desktopContent desktopView(const view& v);

}  // namespace kelvra
