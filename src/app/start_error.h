// A start error of the desktop mode, shown where the user looks: a modal message box.
#pragma once

#include <string_view>

namespace kelvra {

// Returns false where the platform has no message box (the text was not shown).
bool showStartError(std::string_view text);

}  // namespace kelvra
