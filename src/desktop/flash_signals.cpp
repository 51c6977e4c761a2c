#include "desktop/flash_signals.h"

namespace kelvra {

FlashSignals flashSignals(const view& v) {
  // The stages of the window's progress are exactly the phases of an update; a check is busy
  // too, but leaves nothing half done on the device.
  const desktopProgress progress = desktopView(v).progress;
  FlashSignals s;
  if (progress.step != 0) {
    s.flashing = true;
    s.taskbar = progress.percent >= 0 ? TaskbarState::normal : TaskbarState::indeterminate;
    s.percent = progress.percent >= 0 ? progress.percent : 0;
  } else if (v.phase == phaseError) {
    // The whole button red, whatever stage the work stopped at, until the next check.
    s.taskbar = TaskbarState::error;
    s.percent = 100;
  }
  return s;
}

}  // namespace kelvra
