#include "desktop/flash_signals.h"

#include "workflow/flash.h"

namespace kelvra {

FlashSignals flashSignals(const view& v) {
  const desktopProgress progress = desktopView(v).progress;
  FlashSignals s;
  if (updateUnderway(v)) {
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
