#include "app/session_hold.h"

namespace kelvra {

struct SessionHold::State {};

SessionHold::SessionHold() = default;
SessionHold::~SessionHold() = default;
void SessionHold::updating(bool) {}

}  // namespace kelvra
