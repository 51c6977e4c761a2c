#include "desktop/desktop.h"

namespace kelvra {

// The window exists on Windows only; elsewhere the program serves the command line.
Status runDesktop(updater& /*workflow*/, const DesktopOptions& /*options*/) {
  return fail("В этой сборке нет окна обновления прошивки");
}

}  // namespace kelvra
