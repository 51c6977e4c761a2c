// The icons the window paints, as coverage masks drawn from the Lucide icon set. masks.cpp is
// written by tools/resources/make_masks.sh; icon.h paints a mask at the size the dpi asks for.
#pragma once

#include <array>
#include <cstdint>

namespace kelvra {

inline constexpr int maskSide = 48;

// Rows from the top, each byte the coverage of one pixel from 0 (empty) to 255 (full).
using MaskBytes = std::array<std::uint8_t, maskSide * maskSide>;

enum class Mask {
  close,     // a cross
  minimise,  // a horizontal bar
  refresh,   // two circular arrows
  download,  // an arrow down into an open tray
  success,   // a check mark in a circle
};

[[nodiscard]] const MaskBytes& maskBytes(Mask mask);

}  // namespace kelvra
