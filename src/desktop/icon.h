// Icons painted from the coverage masks at the size the dpi asks for. Each target pixel averages
// the box of mask bytes under it and blends the ink over the background with integer arithmetic,
// so every pixel is fixed and tested on Linux; the window only copies the words into a bitmap.
#pragma once

#include <cstdint>
#include <vector>

#include "desktop/masks.h"

namespace kelvra {

// The mask rows (or columns) [begin, end) under target row (or column) `index` of an icon
// `size` pixels wide. An icon larger than the mask repeats bytes instead of averaging none.
struct MaskSpan {
  int begin = 0;
  int end = 0;
  friend bool operator==(const MaskSpan&, const MaskSpan&) = default;
};
[[nodiscard]] MaskSpan maskSpan(int index, int size);

// size × size words 0x00RRGGBB, rows from the top; none for a size below 1. Each channel lies
// the box's average coverage (0..255, rounded down) of the way from the background to the ink,
// rounded to nearest; the top byte is 0 whatever the colours carry there.
[[nodiscard]] std::vector<std::uint32_t> iconPixels(const MaskBytes& mask, int size,
                                                    std::uint32_t ink, std::uint32_t background);
[[nodiscard]] std::vector<std::uint32_t> iconPixels(Mask mask, int size, std::uint32_t ink,
                                                    std::uint32_t background);

}  // namespace kelvra
