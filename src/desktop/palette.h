// Every colour of the window, 0xRRGGBB. The window paints with one `Palette`: ours, built from
// the constants below (each defined once), or, when the user turned a high-contrast theme on,
// one made of the system's colours. The layout table, the theme and the progress display name a
// colour by its role in the palette, never by its value.
#pragma once

#include <cstdint>

namespace kelvra {

inline constexpr std::uint32_t surfaceColor = 0xFFFFFF;  // the card, the labels, light buttons
inline constexpr std::uint32_t outlineColor = 0xDCE2EA;  // card outline and dividers
inline constexpr std::uint32_t brandColor = 0x2459C4;    // brand label, "Обновить", the bar
inline constexpr std::uint32_t inkColor = 0x182133;      // title, values, status
inline constexpr std::uint32_t mutedColor = 0x566274;    // captions, detail, idle connection text
inline constexpr std::uint32_t linkColor = 0x114BAF;     // percentage, ink of "Проверить"
inline constexpr std::uint32_t faintColor = 0x788497;    // idle connection dot, disabled ink
inline constexpr std::uint32_t idleBadgeColor = 0xF1F3F6;
inline constexpr std::uint32_t connectedBadgeColor = 0xEAF6EE;
inline constexpr std::uint32_t connectedTextColor = 0x215943;
inline constexpr std::uint32_t connectedDotColor = 0x2E8056;
inline constexpr std::uint32_t successColor = 0x20744E;  // status and icon after an update
inline constexpr std::uint32_t trackColor = 0xE5EDF8;    // the progress track

// The system colours a high-contrast theme sets (GetSysColor), as 0xRRGGBB.
struct SystemColors {
  std::uint32_t window = 0;
  std::uint32_t windowText = 0;
  std::uint32_t buttonFace = 0;
  std::uint32_t buttonText = 0;
  std::uint32_t highlight = 0;
  std::uint32_t highlightText = 0;
  std::uint32_t grayText = 0;
  std::uint32_t hotLight = 0;  // a hot-tracked item
  friend bool operator==(const SystemColors&, const SystemColors&) = default;
};

struct ButtonPalette {
  std::uint32_t fill = 0;
  std::uint32_t ink = 0;
  std::uint32_t outline = 0;  // the edge of the rounded shape; the fill where none shows
  friend bool operator==(const ButtonPalette&, const ButtonPalette&) = default;
};
struct ButtonColors {
  ButtonPalette normal;
  ButtonPalette hot;  // under the mouse
  ButtonPalette pressed;
  ButtonPalette disabled;
  friend bool operator==(const ButtonColors&, const ButtonColors&) = default;
};

struct Palette {
  std::uint32_t surface = 0;  // the card, every label's background, icon backgrounds
  std::uint32_t outline = 0;  // card outline and dividers
  std::uint32_t brand = 0;    // the brand label
  std::uint32_t text = 0;     // title, values, status
  std::uint32_t muted = 0;    // captions, detail, stage line
  std::uint32_t percent = 0;  // the percentage
  std::uint32_t success = 0;  // status and icon after an update
  std::uint32_t track = 0;
  std::uint32_t trackOutline = 0;
  std::uint32_t bar = 0;
  // The connection badge while no device is connected, and while one is.
  std::uint32_t idleDot = 0;
  std::uint32_t idleBadge = 0;  // also the surface of the connection text
  std::uint32_t idleBadgeOutline = 0;
  std::uint32_t idleText = 0;
  std::uint32_t connectedDot = 0;
  std::uint32_t connectedBadge = 0;
  std::uint32_t connectedBadgeOutline = 0;
  std::uint32_t connectedText = 0;
  ButtonColors check;  // also the device choice
  ButtonColors update;
  ButtonColors minimize;
  ButtonColors close;
  friend bool operator==(const Palette&, const Palette&) = default;
};

// A colour of the palette by its role, as the layout table names a label's colours.
using PaletteColor = std::uint32_t Palette::*;

// Ours: the white card with the blue accent.
[[nodiscard]] const Palette& ourPalette();
// A high-contrast theme's: only the system's colours, each state kept apart by them.
[[nodiscard]] Palette systemPalette(const SystemColors& system);
// The palette the window paints with.
[[nodiscard]] Palette windowPalette(bool highContrast, const SystemColors& system);

}  // namespace kelvra
