#include "desktop/layout.h"

#include <algorithm>

#include "desktop/palette.h"

namespace kelvra {

namespace {

// Lets the table give position and size where winRect stores edges: at(26, 17, 100, 21) becomes
// {26, 17, 126, 38}.
constexpr winRect at(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  return {x, y, x + w, y + h};
}

// Short names keep the table one row per control.
constexpr PaletteColor white = &Palette::surface;
constexpr PaletteColor ink = &Palette::text;
constexpr PaletteColor muted = &Palette::muted;
constexpr PaletteColor none = nullptr;

using F = ControlField;
using C = ControlFont;

// The labels get their colours here; the buttons are painted by their owner. The dialog manager
// tabs in creation order, so the buttons come in the order they are read: the top row, then the
// bottom row from left to right.
constexpr std::array<ControlEntry, 20> controls = {{
    {F::none, false, 0, "КЕЛВРА", styleLabel, at(26, 17, 100, 21), C::bold, &Palette::brand, white},
    {F::connection, false, 0, "", styleLabel, at(273, 17, 136, 20), C::normal, &Palette::idleText,
     &Palette::idleBadge},
    {F::none, false, 0, "Обновление прошивки", styleLabel, at(26, 55, 460, 40), C::large, ink,
     white},
    {F::none, false, 0, "Серийный номер", styleLabel, at(26, 105, 215, 20), C::normal, muted,
     white},
    {F::none, false, 0, "PID", styleLabel, at(260, 105, 215, 20), C::normal, muted, white},
    {F::serial, false, 0, "", styleLabel, at(26, 128, 215, 23), C::bold, ink, white},
    {F::pid, false, 0, "", styleLabel, at(260, 128, 215, 23), C::bold, ink, white},
    {F::none, false, 0, "Установленная версия", styleLabel, at(26, 172, 215, 20), C::normal, muted,
     white},
    {F::none, false, 0, "Версия в\u00A0каталоге", styleLabel, at(260, 172, 215, 20), C::normal,
     muted, white},
    {F::installed, false, 0, "", styleLabel, at(26, 195, 212, 38), C::large, ink, white},
    {F::available, false, 0, "", styleLabel, at(260, 195, 215, 38), C::large, ink, white},
    {F::status, false, 0, "", styleLabel, at(26, 248, 460, 23), C::bold, ink, white},
    {F::detail, false, 0, "", styleLabel, at(26, 275, 460, 47), C::normal, muted, white},
    {F::stepLabel, false, 0, "", styleLabel, at(26, 297, 230, 20), C::normal, muted, white},
    {F::percentLabel, false, 0, "", styleRightLabel, at(429, 297, 57, 20), C::normal,
     &Palette::percent, white},
    {F::minimize, true, idMinimize, "Свернуть", styleButton, at(431, 10, 31, 32), C::normal, none,
     none},
    {F::close, true, idClose, "Закрыть", styleButton, at(466, 10, 31, 32), C::normal, none, none},
    {F::deviceChoice, true, idDeviceChoice, "", styleButton, at(14, 338, 195, 36), C::normal, none,
     none},
    {F::check, true, idCheck, "Проверить", styleButton, at(240, 338, 114, 36), C::normal, none,
     none},
    {F::update, true, idUpdate, "Обновить", styleButton, at(366, 338, 120, 36), C::normal, none,
     none},
}};

std::string_view captionOf(int id) {
  for (const ControlEntry& entry : controls) {
    if (entry.button && entry.id == id) return entry.text;
  }
  return {};
}

}  // namespace

// The detail box here (275 to 322) overlaps the stage line, which starts at 297; statusLayout
// supplies the shorter box to use while a stage is shown.
const std::array<ControlEntry, 20>& controlLayout() { return controls; }

ButtonFace buttonFace(int id, std::string_view choice) {
  switch (id) {
    case idUpdate:
      return {captionOf(idUpdate), Mask::download, false};
    case idMinimize:
      return {{}, Mask::minimise, false};
    case idClose:
      return {{}, Mask::close, false};
    case idDeviceChoice:
      return {choice, Mask::refresh, true};
    default:
      return {captionOf(idCheck), Mask::refresh, false};
  }
}

WindowPlacement centredIn(const winRect& area, std::int32_t width, std::int32_t height) {
  WindowPlacement p;
  p.width = width;
  p.height = height;
  p.x = area.left + std::max<std::int32_t>(0, (area.right - area.left - width) / 2);
  p.y = area.top + std::max<std::int32_t>(0, (area.bottom - area.top - height) / 2);
  return p;
}

WindowPlacement windowPlacement(int dpi, const winRect& workArea) {
  return centredIn(workArea, scale(windowWidth, dpi), scale(windowHeight, dpi));
}

bool inDragStrip(std::int32_t x, std::int32_t y, int dpi) {
  // The far edges are exclusive. At 144 dpi the strip ends at x = 644, short of the minimise
  // button, whose left edge scales to 647.
  return y >= 0 && y < scale(dragStripHeight, dpi) && x >= 0 && x < scale(dragStripWidth, dpi);
}

}  // namespace kelvra
