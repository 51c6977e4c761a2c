// What the desktop window shows, as one record: the updater publishes a new `view` on every
// change and the window draws copies of it. `desktopView` turns a view into the window's texts,
// button states and progress; it is pure, so every rule of it is tested without a window.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "device/identity.h"
#include "firmware/release.h"

namespace kelvra {

// The workflow's phases, in workflow order; their wire names and titles are in the one table of
// view.cpp. The enumerators carry their prefix and are brought into the namespace, so code
// reads `phaseReady`, a name nothing else can be taken for.
enum class Phase : std::uint8_t {
  phaseNone,  // before the first publication
  phaseSearching,
  phaseNoDevice,
  phaseChecking,
  phaseReady,
  phaseCurrent,
  phaseOlder,
  phaseUnavailable,
  phaseCatalogError,
  phasePending,
  phaseVerifying,
  phaseWriting,
  phaseSyncing,
  phaseWaiting,
  phaseClockSync,
  phaseClockNtp,
  phaseClockPc,
  phaseSuccess,
  phaseError,
};
using enum Phase;

struct PhaseTitle {
  Phase phase;
  std::string_view name;   // as the JSON events of -flash spell it: "catalog-error"
  std::string_view title;  // the window's status headline
  int step;                // the progress stage: 1 preparing, 2 writing, 3 confirming; 0 none
};
// Every phase but phaseNone, in workflow order; fixed at build time.
[[nodiscard]] std::span<const PhaseTitle> phaseTitles();
// "" and no title for phaseNone.
[[nodiscard]] std::string_view phaseName(Phase phase);
[[nodiscard]] std::string_view phaseTitle(Phase phase);
// The phase's wire name, so that test failures and logs read as the events do.
std::ostream& operator<<(std::ostream& out, Phase phase);

// The published state. Copies share the device and entry they point to, which are never
// changed once published, so a copy may be read without any lock.
struct view {
  std::uint64_t revision = 0;  // one more on every publication
  Phase phase = phaseNone;
  std::string message;                // the detail line under the status
  std::shared_ptr<const device> dev;  // the device shown, as last found
  std::shared_ptr<const release> target;
  bool busy = false;         // a background operation owns the workflow
  std::int64_t written = 0;  // bytes of the image written so far
};

struct desktopProgress {
  int step = 0;      // 1 preparing, 2 writing, 3 confirming; 0 none
  int percent = -1;  // -1: no percentage is shown
};

// The connection badge: no device, a device attached, and a device restarting to install its
// update (it is gone from USB for a while, and the badge must not say it is attached). The last
// is also the headline of phaseNoDevice.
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
