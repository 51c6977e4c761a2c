// What the PC around the window does for a firmware update: while one runs the system stays
// awake and the session cannot end, and the taskbar button shows its progress as the window's
// bar does. Decided here from the view, so that the window only applies it.
#pragma once

#include <string_view>

#include "workflow/view.h"

namespace kelvra {

// Shown by Windows beside the program when a log-off or shutdown waits for the update.
inline constexpr std::string_view sessionBlockReason =
    "Идёт обновление прошивки прибора. Не отключайте USB и питание.";

enum class TaskbarState { none, indeterminate, normal, error };

struct FlashSignals {
  // An update runs: keep the system awake and refuse to end the session.
  bool flashing = false;
  TaskbarState taskbar = TaskbarState::none;
  int percent = 0;  // of the taskbar bar, 0 to 100; 0 unless it is normal or error
  friend bool operator==(const FlashSignals&, const FlashSignals&) = default;
};

[[nodiscard]] FlashSignals flashSignals(const view& v);

// An update has just ended, by success or error: the window asks for attention if unseen.
[[nodiscard]] constexpr bool flashEnded(const FlashSignals& before, const FlashSignals& after) {
  return before.flashing && !after.flashing;
}

}  // namespace kelvra
