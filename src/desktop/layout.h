// The window's geometry and controls, in layout units (pixels at 96 dpi), and the arithmetic
// that turns them into pixels at the screen's dpi. Portable, so every number is tested on Linux;
// only the Win32 calls that use them are Windows-only.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "desktop/masks.h"
#include "desktop/palette.h"

namespace kelvra {

// The Windows RECT: left, top, right, bottom.
struct winRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const winRect&, const winRect&) = default;
};

inline constexpr int baseDpi = 96;
inline constexpr int windowWidth = 512;
inline constexpr int windowHeight = 390;
inline constexpr int windowCorner = 34;
// The strip along the top, left of the minimise button, by which the window is dragged.
inline constexpr int dragStripHeight = 43;
inline constexpr int dragStripWidth = 429;

// (value × dpi + 48) / 96, truncated toward zero.
[[nodiscard]] constexpr std::int32_t scale(std::int32_t value, int dpi) {
  return static_cast<std::int32_t>((static_cast<std::int64_t>(value) * dpi + 48) / 96);
}
[[nodiscard]] constexpr winRect pixels(const winRect& units, int dpi) {
  return {scale(units.left, dpi), scale(units.top, dpi), scale(units.right, dpi),
          scale(units.bottom, dpi)};
}

// Where the window goes, in screen pixels.
struct WindowPlacement {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};
// A window of this size centred in an area of the screen (a monitor's work area, which may lie
// at negative coordinates or beside a taskbar on the left or top). One larger than the area
// starts at its left or top edge, so its own top strip and buttons stay reachable.
[[nodiscard]] WindowPlacement centredIn(const winRect& area, std::int32_t width,
                                        std::int32_t height);
// The window at the dpi, centred in the work area.
[[nodiscard]] WindowPlacement windowPlacement(int dpi, const winRect& workArea);

// Whether a point of the client area (pixels) drags the window.
[[nodiscard]] bool inDragStrip(std::int32_t x, std::int32_t y, int dpi);

inline constexpr int idCheck = 101;
inline constexpr int idUpdate = 102;
inline constexpr int idMinimize = 103;
inline constexpr int idClose = 104;
inline constexpr int idDeviceChoice = 105;

inline constexpr std::uint32_t styleChild = 0x40000000;
inline constexpr std::uint32_t styleLabel = 0x10000080;       // visible, SS_NOPREFIX
inline constexpr std::uint32_t styleRightLabel = 0x10000082;  // and SS_RIGHT
inline constexpr std::uint32_t styleButton = 0x1001000B;      // visible, tab stop, owner-drawn
inline constexpr std::uint32_t windowStyle = 0x820A0000;      // popup, system menu, minimise box
inline constexpr std::uint32_t windowExStyle = 0x00040000;    // taskbar button

enum class ControlFont { normal, bold, large };

// The controls the window keeps a handle to; `none` for the fixed labels.
enum class ControlField {
  none,
  connection,
  serial,
  pid,
  installed,
  available,
  status,
  detail,
  stepLabel,
  percentLabel,
  minimize,
  close,
  check,
  deviceChoice,
  update,
  progressBar,  // the system's progress control under the painted bar, for assistive technology
};

struct ControlEntry {
  ControlField field;
  bool button;  // "BUTTON", else "STATIC"
  int id;
  std::string_view text;
  std::uint32_t style;
  winRect box;  // x, y, x + w, y + h in layout units
  ControlFont font;
  PaletteColor color;    // labels: the text's colour
  PaletteColor surface;  // labels: the background's colour
};

// The twenty controls in creation order, which is also the buttons' Tab order.
[[nodiscard]] const std::array<ControlEntry, 20>& controlLayout();

// What an owner-drawn button paints: its icon and, beside it, its caption from the table above;
// the device choice shows the updater's `choice` text instead. No caption: the icon alone,
// centred (minimise and close, whose table text is only their name for assistive technology).
struct ButtonFace {
  std::string_view caption;
  Mask icon = Mask::refresh;
  bool leftAligned = false;  // the device choice; the others centre icon, gap and caption
  friend bool operator==(const ButtonFace&, const ButtonFace&) = default;
};
// An unknown id gets the face of "Проверить".
[[nodiscard]] ButtonFace buttonFace(int id, std::string_view choice);

// 0xRRGGBB as the Windows colour reference 0x00BBGGRR.
[[nodiscard]] constexpr std::uint32_t colorRef(std::uint32_t rgb) {
  return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
}

}  // namespace kelvra
