#include "desktop/palette.h"

namespace kelvra {

namespace {

// Our buttons show no edge: the outline is the fill.
constexpr ButtonPalette flat(std::uint32_t fill, std::uint32_t ink) { return {fill, ink, fill}; }

constexpr Palette ours = {
    .surface = surfaceColor,
    .outline = outlineColor,
    .brand = brandColor,
    .text = inkColor,
    .muted = mutedColor,
    .percent = linkColor,
    .success = successColor,
    .track = trackColor,
    .trackOutline = trackColor,
    .bar = brandColor,
    .idleDot = faintColor,
    .idleBadge = idleBadgeColor,
    .idleBadgeOutline = idleBadgeColor,
    .idleText = mutedColor,
    .connectedDot = connectedDotColor,
    .connectedBadge = connectedBadgeColor,
    .connectedBadgeOutline = connectedBadgeColor,
    .connectedText = connectedTextColor,
    .check = {flat(surfaceColor, linkColor), flat(0xECF3FF, linkColor), flat(0xDCEAFF, 0x103C87),
              flat(surfaceColor, faintColor)},
    .update = {flat(brandColor, surfaceColor), flat(0x1C4EAD, surfaceColor),
               flat(0x173E8B, surfaceColor), flat(0xEFF1F5, 0x657085)},
    .minimize = {flat(surfaceColor, mutedColor), flat(0xEFF2F6, inkColor), flat(0xE1E7EE, inkColor),
                 flat(surfaceColor, faintColor)},
    .close = {flat(surfaceColor, mutedColor), flat(0xFDEBED, 0xA6212F),
              flat(0xC02A39, surfaceColor), flat(surfaceColor, faintColor)},
};

}  // namespace

const Palette& ourPalette() { return ours; }

// A high-contrast theme gives few colours, each with a meaning: text on the window, a button's
// text on its face, the selection, the hot-tracked item and disabled text. Every element takes
// the one that says what it is; shades that tell states apart in our palette become edges and
// those meanings: a hot button is drawn in the hot-track colour, a pressed one selected, a
// disabled one in grey text, and every button and surface has an edge in its text colour, since
// a button face is often the window's colour. Success is told by its icon, not by a hue.
Palette systemPalette(const SystemColors& s) {
  const ButtonColors button = {
      {s.buttonFace, s.buttonText, s.buttonText},
      {s.buttonFace, s.hotLight, s.hotLight},
      {s.highlight, s.highlightText, s.highlight},
      {s.buttonFace, s.grayText, s.grayText},
  };
  Palette p;
  p.surface = s.window;
  p.outline = s.windowText;
  p.brand = s.windowText;
  p.text = s.windowText;
  p.muted = s.windowText;
  p.percent = s.windowText;
  p.success = s.windowText;
  p.track = s.window;
  p.trackOutline = s.windowText;
  p.bar = s.highlight;
  // The dot tells the states apart, and the badge's text says it in words.
  p.idleDot = s.grayText;
  p.idleBadge = s.window;
  p.idleBadgeOutline = s.windowText;
  p.idleText = s.windowText;
  p.connectedDot = s.highlight;
  p.connectedBadge = s.window;
  p.connectedBadgeOutline = s.windowText;
  p.connectedText = s.windowText;
  p.check = button;
  p.update = button;
  p.minimize = button;
  p.close = button;
  return p;
}

Palette windowPalette(bool highContrast, const SystemColors& system) {
  return highContrast ? systemPalette(system) : ours;
}

}  // namespace kelvra
