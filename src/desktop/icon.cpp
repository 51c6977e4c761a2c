/*
 * Turns a square coverage mask into the pixels of a two-colour icon. For each target pixel
 * iconPixels takes a row span and a column span from maskSpan, averages the mask bytes in that box
 * and hands the average to blendColor.
 */
#include "desktop/icon.h"

#include <cstddef>

namespace kelvra {
namespace {

// `coverage` must be 0..255, or 255 - a wraps round. Adding 127 before the division rounds to
// nearest, and each result stays within its own byte.
std::uint32_t blendColor(int coverage, std::uint32_t ink, std::uint32_t background) {
  const std::uint32_t a = static_cast<std::uint32_t>(coverage);
  std::uint32_t color = 0;
  for (int shift : {0, 8, 16}) {
    const std::uint32_t i = (ink >> shift) & 0xFF;
    const std::uint32_t b = (background >> shift) & 0xFF;
    color |= ((a * i + (255 - a) * b + 127) / 255) << shift;
  }
  return color;
}

}  // namespace

// At size 18, index 0 gives [0, 2) and index 1 gives [2, 5): each span starts where the last
// ended, so no mask byte is skipped.
MaskSpan maskSpan(int index, int size) {
  const int begin = index * maskSide / size;
  const int end = (index * maskSide + maskSide) / size;
  // At size 96, index 0 would give the empty [0, 0); widening it to [0, 1) keeps the divisor in
  // iconPixels above zero.
  return {begin, end > begin ? end : begin + 1};
}

std::vector<std::uint32_t> iconPixels(const MaskBytes& mask, int size, std::uint32_t ink,
                                      std::uint32_t background) {
  // Also keeps a zero size from the division in maskSpan and a negative one from the cast to
  // size_t.
  if (size < 1) return {};
  std::vector<std::uint32_t> pixels;
  pixels.reserve(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
  for (int i = 0; i < size; ++i) {
    const MaskSpan rows = maskSpan(i, size);
    for (int j = 0; j < size; ++j) {
      const MaskSpan columns = maskSpan(j, size);
      int sum = 0;
      for (int r = rows.begin; r < rows.end; ++r) {
        for (int c = columns.begin; c < columns.end; ++c) {
          sum += mask[static_cast<std::size_t>(r * maskSide + c)];
        }
      }
      const int count = (rows.end - rows.begin) * (columns.end - columns.begin);
      pixels.push_back(blendColor(sum / count, ink, background));
    }
  }
  return pixels;
}

std::vector<std::uint32_t> iconPixels(Mask mask, int size, std::uint32_t ink,
                                      std::uint32_t background) {
  return iconPixels(maskBytes(mask), size, ink, background);
}

}  // namespace kelvra
