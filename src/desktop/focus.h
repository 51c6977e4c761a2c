// Where the keyboard focus goes when the buttons' enabled states change or the window is
// activated again. Portable, so the rule is tested without a window; the window only reads the
// focus, asks this and sets it.
#pragma once

#include "desktop/layout.h"

namespace kelvra {

struct EnabledButtons {
  bool check = false;
  bool update = false;
  bool deviceChoice = false;
  bool close = false;
  bool minimize = true;

  [[nodiscard]] bool of(ControlField button) const;
  friend bool operator==(const EnabledButtons&, const EnabledButtons&) = default;
};

// The button that should have the focus: the focused one while it can be pressed, else the one
// that had it last (a button disabled while work ran, or the focus before the window was left),
// else the first of "Проверить", "Обновить" and the device choice that can be pressed.
// ControlField::none: no button can take it, and the window itself keeps the keyboard.
// `focused` and `remembered` are ControlField::none for the window itself or for nothing.
[[nodiscard]] ControlField focusTarget(ControlField focused, ControlField remembered,
                                       const EnabledButtons& enabled);

}  // namespace kelvra
