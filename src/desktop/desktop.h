// The desktop window: a thin view over the updater that polls its state, draws it and turns the
// five buttons into the updater's operations.
#pragma once

#include <functional>
#include <string_view>

#include "base/error.h"

namespace kelvra {

class updater;

inline constexpr std::string_view windowTitle = "КЕЛВРА · Обновление прошивки";

struct DesktopOptions {
  // Test builds only: the start fails once the window exists, as when the system refuses a
  // timer, to show that the start error is still seen.
  bool failAfterWindow = false;
  // Test builds only: answers whether a high-contrast theme is on, in place of the system (Wine
  // always says no, though it paints with the system colours a theme sets).
  std::function<bool()> highContrast;
};

// Runs the window on the calling thread until it is closed: no error after a normal close, or
// the error that kept the window from starting or ended its message loop.
[[nodiscard]] Status runDesktop(updater& workflow, const DesktopOptions& options = {});

}  // namespace kelvra
