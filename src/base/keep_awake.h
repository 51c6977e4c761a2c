// The system kept from sleeping while a firmware update runs, for the thread that asks: on
// Windows the request belongs to the calling thread and ends with it. Elsewhere nothing: a
// desktop session's sleep is held back only over its session bus, which a command-line tool
// cannot count on, and the Linux build is the tests' and the tools', not a technician's.
#pragma once

namespace kelvra {

void keepSystemAwake(bool awake);

}  // namespace kelvra
