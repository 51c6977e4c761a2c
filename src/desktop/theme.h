// The palette's colours by element and the shapes painted on the window's surface, in layout
// units. Portable, so the theme is tested on Linux; the painting itself is Windows-only.
#pragma once

#include <array>
#include <cstdint>

#include "desktop/layout.h"
#include "desktop/palette.h"

namespace kelvra {

// The focus ring of a button: drawn in the button's ink inside its fill, this many units from
// its edge and this wide, so it contrasts with the fill as the button's text does.
inline constexpr int focusRingInset = 2;
inline constexpr int focusRingWidth = 2;

// Below the serial/PID row and below the versions row.
inline constexpr std::array<winRect, 2> dividers = {{{26, 160, 486, 161}, {26, 240, 486, 241}}};
// Wide enough for "Ожидаем прибор" on one line in the regular font.
inline constexpr winRect badgeBox = {250, 12, 417, 40};
inline constexpr winRect badgeDotBox = {262, 23, 268, 29};

struct ConnectionColors {
  std::uint32_t dot = 0;
  std::uint32_t badge = 0;  // also the surface of the connection text
  std::uint32_t outline = 0;
  std::uint32_t text = 0;
  friend bool operator==(const ConnectionColors&, const ConnectionColors&) = default;
};
[[nodiscard]] ConnectionColors connectionColors(const Palette& palette, bool connected);

// The colours of a button by its control id; an unknown id gets those of "Проверить".
[[nodiscard]] const ButtonColors& buttonColors(const Palette& palette, int id);

}  // namespace kelvra
