/*
 * Checks how focusTarget picks the button that gets the keyboard from three inputs: the control
 * focused now, the one remembered from before and which buttons are enabled. The rows fix an order
 * of preference: the focused button if enabled, then the remembered one if enabled, then the first
 * enabled of check, update and device choice, and otherwise none.
 */
#include "desktop/focus.h"

#include <gtest/gtest.h>

namespace kelvra {
namespace {

using F = ControlField;

// Enabled states as the window sets them: idle with a device, busy, and the moments between.
constexpr EnabledButtons idle{true, true, true, true, true};
// The flags stand for check, update, device choice, close and minimise, in that order. Only
// minimise is on here, and the rows expect it to keep a focus it already has but not to be given
// one as a fallback.
constexpr EnabledButtons busy{false, false, false, false, true};
constexpr EnabledButtons idleOneDevice{true, true, false, true, true};
constexpr EnabledButtons idleNothingToUpdate{true, false, true, true, true};

TEST(FocusTarget, WhichButtonHasTheKeyboard) {
  struct Case {
    const char* name;
    // F::none as focused or remembered means there is no such button; as want it leaves the
    // keyboard with the window.
    F focused;
    F remembered;
    EnabledButtons enabled;
    F want;
  } cases[] = {
      {"a focused button that can be pressed keeps the focus", F::update, F::check, idle,
       F::update},
      {"a check started from the device choice ended: the choice gets the focus back", F::none,
       F::deviceChoice, idle, F::deviceChoice},
      {"the choice had it but stays off (one device): the first button that can be pressed",
       F::none, F::deviceChoice, idleOneDevice, F::check},
      {"\"Закрыть\" disabled during work gets it back after", F::none, F::close, idle, F::close},
      {"the focused button stays although another was focused before", F::check, F::deviceChoice,
       idleNothingToUpdate, F::check},
      {"the focused button was disabled: the remembered one takes it", F::update, F::deviceChoice,
       idleNothingToUpdate, F::deviceChoice},
      {"nothing remembered: \"Проверить\" first", F::none, F::none, idle, F::check},
      {"\"Проверить\" off: \"Обновить\"", F::none, F::none,
       EnabledButtons{false, true, true, true, true}, F::update},
      {"only the choice: the choice", F::none, F::none,
       EnabledButtons{false, false, true, false, true}, F::deviceChoice},
      {"while work runs the window keeps the keyboard", F::none, F::deviceChoice, busy, F::none},
      {"minimise stays focused while work runs", F::minimize, F::check, busy, F::minimize},
      {"the window activated again: the button that had it before", F::none, F::update, idle,
       F::update},
      {"a label is never a target", F::none, F::detail, idle, F::check},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(focusTarget(c.focused, c.remembered, c.enabled), c.want);
  }
}

}  // namespace
}  // namespace kelvra
