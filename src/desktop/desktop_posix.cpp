#include "desktop/desktop.h"

namespace kelvra {

// The window exists on Windows only; elsewhere the program serves the command line.
Status runDesktop(updater& /*workflow*/) {
  return fail("В этой сборке нет окна обновления прошивки");
}

}  // namespace kelvra
