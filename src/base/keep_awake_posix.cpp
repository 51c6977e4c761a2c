#include "base/keep_awake.h"

namespace kelvra {

void keepSystemAwake(bool) {}

}  // namespace kelvra
