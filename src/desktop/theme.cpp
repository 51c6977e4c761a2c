/*
 * Picks an element's colours from the palette passed in, so ours and a high-contrast one take the
 * same path; buttonColors returns a reference into that palette, which must outlive its use.
 */
#include "desktop/theme.h"

namespace kelvra {

ConnectionColors connectionColors(const Palette& palette, bool connected) {
  if (connected) {
    return {palette.connectedDot, palette.connectedBadge, palette.connectedBadgeOutline,
            palette.connectedText};
  }
  return {palette.idleDot, palette.idleBadge, palette.idleBadgeOutline, palette.idleText};
}

const ButtonColors& buttonColors(const Palette& palette, int id) {
  switch (id) {
    case idUpdate:
      return palette.update;
    case idMinimize:
      return palette.minimize;
    case idClose:
      return palette.close;
    default:  // "Проверить" and the device choice
      return palette.check;
  }
}

}  // namespace kelvra
