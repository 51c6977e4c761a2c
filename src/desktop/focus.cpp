/*
 * Picks the button that gets the keyboard focus. focusTarget puts each candidate to
 * EnabledButtons::of and returns the first that passes, so the order of its tests is the priority.
 */
#include "desktop/focus.h"

namespace kelvra {

bool EnabledButtons::of(ControlField button) const {
  switch (button) {
    case ControlField::check:
      return check;
    case ControlField::update:
      return update;
    case ControlField::gatewayChoice:
      return gatewayChoice;
    case ControlField::close:
      return close;
    case ControlField::minimize:
      return minimize;
    // ControlField::none and the label fields end here, so focusTarget passes over them without a
    // test of its own.
    default:
      return false;
  }
}

ControlField focusTarget(ControlField focused, ControlField remembered,
                         const EnabledButtons& enabled) {
  if (enabled.of(focused)) return focused;
  if (enabled.of(remembered)) return remembered;
  // close and minimize are left out: with only those two enabled and neither focused nor
  // remembered, the result is none.
  for (const ControlField button :
       {ControlField::check, ControlField::update, ControlField::gatewayChoice}) {
    if (enabled.of(button)) return button;
  }
  return ControlField::none;
}

}  // namespace kelvra
