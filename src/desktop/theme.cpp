#include "desktop/theme.h"

namespace kelvra {

ConnectionColors connectionColors(bool connected) {
  if (connected) return {connectedDotColor, connectedBadgeColor, connectedTextColor};
  return {faintColor, idleBadgeColor, mutedColor};
}

ButtonColors buttonColors(int id) {
  switch (id) {
    case idUpdate:
      return {{brandColor, surfaceColor},
              {0x1C4EAD, surfaceColor},
              {0x173E8B, surfaceColor},
              {0xEFF1F5, 0x657085}};
    case idMinimize:
      return {{surfaceColor, mutedColor},
              {0xEFF2F6, inkColor},
              {0xE1E7EE, inkColor},
              {surfaceColor, faintColor}};
    case idClose:
      return {{surfaceColor, mutedColor},
              {0xFDEBED, 0xA6212F},
              {0xC02A39, surfaceColor},
              {surfaceColor, faintColor}};
    default:  // "Проверить" and the device choice
      return {{surfaceColor, linkColor},
              {0xECF3FF, linkColor},
              {0xDCEAFF, 0x103C87},
              {surfaceColor, faintColor}};
  }
}

}  // namespace kelvra
