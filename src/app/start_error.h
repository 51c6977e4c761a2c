// What the program says in message boxes of its own, before or instead of its window: a start
// error, and the question whether to update the program.
#pragma once

#include <string_view>

#include "selfupdate/install.h"

namespace kelvra {

// Returns false where the platform has no message box (the text was not shown).
bool showStartError(std::string_view text);

// A question box without an owner window, buttons Yes and No; empty where the platform has no
// message box.
[[nodiscard]] AskYesNo questionBox();

}  // namespace kelvra
