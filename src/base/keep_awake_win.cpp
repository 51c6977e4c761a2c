#include "base/keep_awake.h"
#include "base/windows_include.h"

namespace kelvra {

void keepSystemAwake(bool awake) {
  // Only the system: the display may sleep, the update goes on without it.
  (void)::SetThreadExecutionState(awake ? ES_CONTINUOUS | ES_SYSTEM_REQUIRED : ES_CONTINUOUS);
}

}  // namespace kelvra
