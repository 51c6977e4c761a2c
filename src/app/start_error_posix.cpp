#include "app/start_error.h"

namespace kelvra {

// The Linux build has no window; its modes report on standard error only.
bool showStartError(std::string_view) { return false; }

}  // namespace kelvra
