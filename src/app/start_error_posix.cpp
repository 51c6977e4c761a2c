#include "app/start_error.h"

namespace kelvra {

// The Linux build has no window; its modes report on standard error only.
bool showStartError(std::string_view) { return false; }

// Nor can it ask: the program's own update, a Windows executable, is never offered there.
AskYesNo questionBox() { return {}; }

}  // namespace kelvra
