#include "desktop/focus.h"

namespace kelvra {

bool EnabledButtons::of(ControlField button) const {
  switch (button) {
    case ControlField::check:
      return check;
    case ControlField::update:
      return update;
    case ControlField::deviceChoice:
      return deviceChoice;
    case ControlField::close:
      return close;
    case ControlField::minimize:
      return minimize;
    default:
      return false;
  }
}

ControlField focusTarget(ControlField focused, ControlField remembered,
                         const EnabledButtons& enabled) {
  if (enabled.of(focused)) return focused;
  if (enabled.of(remembered)) return remembered;
  for (const ControlField button :
       {ControlField::check, ControlField::update, ControlField::deviceChoice}) {
    if (enabled.of(button)) return button;
  }
  return ControlField::none;
}

}  // namespace kelvra
