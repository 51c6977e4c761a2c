#include "desktop/icon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvra {
namespace {

struct MaskByte {
  int row, column;
  std::uint8_t value;
};

MaskBytes fixtureMask(const std::vector<MaskByte>& bytes) {
  MaskBytes mask{};
  for (const MaskByte& b : bytes)
    mask[static_cast<std::size_t>(b.row * maskSide + b.column)] = b.value;
  return mask;
}

MaskBytes uniformMask(std::uint8_t value) {
  MaskBytes mask;
  mask.fill(value);
  return mask;
}

std::uint8_t at(const MaskBytes& mask, int row, int column) {
  return mask[static_cast<std::size_t>(row * maskSide + column)];
}

TEST(IconTest, CoverageBlendsEachChannelFromBackgroundToInk) {
  struct Case {
    const char* name;
    std::uint8_t coverage;
    std::uint32_t ink, background;
    std::uint32_t pixel;
  } cases[] = {
      {"full coverage is exactly the ink", 255, 0x1F2937, 0xF2F4F7, 0x1F2937},
      {"no coverage is exactly the background", 0, 0x1F2937, 0xF2F4F7, 0xF2F4F7},
      // 128/255 of one step is past the half: rounded to nearest, not truncated.
      {"a half step rounds up", 128, 0x010101, 0x000000, 0x010101},
      // 100 × 200 / 255 = 78.4: rounded to nearest, not up.
      {"less than a half step rounds down", 100, 0xC8C8C8, 0x000000, 0x4E4E4E},
      // Red from the ink alone, blue from the background alone: a channel mixed up shows.
      {"channels blend separately", 51, 0xFF0000, 0x0000FF, 0x3300CC},
      {"a top byte in the ink is dropped", 255, 0xFF123456, 0xF2F4F7, 0x123456},
      {"a top byte in the background is dropped", 0, 0x1F2937, 0x80FEDCBA, 0xFEDCBA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A uniform mask averages to its own coverage at any size.
    for (int size : {48, 16, 18}) {
      SCOPED_TRACE(std::to_string(size) + " px");
      const std::vector<std::uint32_t> pixels =
          iconPixels(uniformMask(c.coverage), size, c.ink, c.background);
      ASSERT_EQ(pixels.size(), static_cast<std::size_t>(size * size));
      for (std::uint32_t pixel : pixels) ASSERT_EQ(pixel, c.pixel);
    }
  }
}

TEST(IconTest, EachTargetPixelCoversABoxOfMaskBytes) {
  struct Case {
    const char* name;
    int size;
    int narrowest, widest;  // box side in mask bytes
  } cases[] = {
      {"16 px: 3 × 3", 16, 3, 3},         {"24 px: 2 × 2", 24, 2, 2},
      {"18 px: 2 or 3 a side", 18, 2, 3}, {"20 px: 2 or 3 a side", 20, 2, 3},
      {"32 px: 1 or 2 a side", 32, 1, 2}, {"48 px: one byte each", 48, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The boxes tile the mask: none overlap, none is skipped, the last ends at its edge.
    int next = 0, narrowest = maskSide, widest = 0;
    for (int i = 0; i < c.size; ++i) {
      const MaskSpan span = maskSpan(i, c.size);
      ASSERT_EQ(span.begin, next) << "box " << i;
      narrowest = std::min(narrowest, span.end - span.begin);
      widest = std::max(widest, span.end - span.begin);
      next = span.end;
    }
    EXPECT_EQ(next, maskSide);
    EXPECT_EQ(narrowest, c.narrowest);
    EXPECT_EQ(widest, c.widest);
  }

  struct Span {
    const char* name;
    int index, size;
    MaskSpan span;
  } spans[] = {
      {"16 px, the last box", 15, 16, {45, 48}},
      {"18 px, the first box is narrow", 0, 18, {0, 2}},
      {"18 px, then a wide one", 1, 18, {2, 5}},
      {"18 px, the last box", 17, 18, {45, 48}},
      // Larger than the mask, every other box would be empty: it takes the byte it starts at.
      {"96 px, an even pixel", 4, 96, {2, 3}},
      {"96 px, an odd pixel", 5, 96, {2, 3}},
      {"96 px, the last even pixel", 94, 96, {47, 48}},
  };
  for (const Span& s : spans) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(maskSpan(s.index, s.size), s.span);
  }
}

TEST(IconTest, EachTargetPixelIsTheRoundedDownAverageOfItsBox) {
  // White ink on black, so a pixel's every channel is its box's average coverage.
  struct Case {
    const char* name;
    std::vector<MaskByte> bytes;
    int size;
    int row, column;  // the pixel that shows them
    std::uint32_t pixel;
    int lit;  // pixels other than the background
  } cases[] = {
      {"16 px: one full byte in a 3 × 3 box", {{4, 7, 255}}, 16, 1, 2, 0x1C1C1C, 1},
      {"24 px: one full byte in a 2 × 2 box", {{4, 7, 255}}, 24, 2, 3, 0x3F3F3F, 1},
      {"18 px: a 3 × 3 box", {{4, 7, 255}}, 18, 1, 2, 0x1C1C1C, 1},
      {"18 px: a box 2 rows by 3 columns", {{9, 7, 255}}, 18, 3, 2, 0x2A2A2A, 1},
      {"18 px: a 2 × 2 box in the corner", {{0, 0, 255}}, 18, 0, 0, 0x3F3F3F, 1},
      {"48 px: the byte itself", {{4, 7, 255}}, 48, 4, 7, 0xFFFFFF, 1},
      {"96 px: the byte on four pixels", {{4, 7, 255}}, 96, 9, 15, 0xFFFFFF, 4},
      // 511 / 4 = 127.75: rounded down, and not the first or the largest byte of the box.
      {"24 px: the mean of unequal bytes",
       {{46, 46, 0}, {46, 47, 1}, {47, 46, 255}, {47, 47, 255}},
       24,
       23,
       23,
       0x7F7F7F,
       1},
      {"16 px: a box whose bytes add up to less than its count", {{3, 3, 8}}, 16, 1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint32_t> pixels =
        iconPixels(fixtureMask(c.bytes), c.size, 0xFFFFFF, 0x000000);
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(c.size * c.size));
    EXPECT_EQ(pixels[static_cast<std::size_t>(c.row * c.size + c.column)], c.pixel);
    int lit = 0;
    for (std::uint32_t pixel : pixels) lit += pixel != 0;
    EXPECT_EQ(lit, c.lit);
  }
}

TEST(IconTest, NoPixelsForASizeBelowOne) {
  for (int size : {0, -1, -48}) {
    SCOPED_TRACE(size);
    EXPECT_TRUE(iconPixels(Mask::close, size, 0x1F2937, 0xF2F4F7).empty());
  }
}

TEST(IconTest, EachMaskInksExactlyItsBox) {
  struct Case {
    const char* name;
    Mask mask;
    int left, top, right, bottom;  // inclusive
  } cases[] = {
      {"close", Mask::close, 10, 10, 37, 37},   {"minimise", Mask::minimise, 8, 22, 39, 25},
      {"refresh", Mask::refresh, 4, 4, 43, 43}, {"download", Mask::download, 4, 4, 43, 43},
      {"success", Mask::success, 2, 2, 45, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MaskBytes& mask = maskBytes(c.mask);
    int left = maskSide, top = maskSide, right = -1, bottom = -1;
    for (int row = 0; row < maskSide; ++row) {
      for (int column = 0; column < maskSide; ++column) {
        if (at(mask, row, column) == 0) continue;
        left = std::min(left, column);
        right = std::max(right, column);
        top = std::min(top, row);
        bottom = std::max(bottom, row);
      }
    }
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(top, c.top);
    EXPECT_EQ(right, c.right);
    EXPECT_EQ(bottom, c.bottom);
  }
}

TEST(IconTest, StrokesAreAboutFourPixelsWide) {
  // The ink summed along a line of bytes that crosses one stroke, in full pixels.
  struct Case {
    const char* name;
    Mask mask;
    bool alongRow;
    int line, from, to;  // inclusive
    double width;
  } cases[] = {
      {"minimise: the bar, down its middle column", Mask::minimise, false, 24, 0, 47, 4},
      {"download: the shaft, across", Mask::download, true, 14, 0, 47, 4},
      {"download: the tray's floor, down", Mask::download, false, 24, 34, 47, 4},
      {"success: the circle's left side", Mask::success, true, 24, 0, 11, 4},
      {"refresh: the top of the upper arc", Mask::refresh, false, 24, 0, 23, 4},
      // A row crosses a stroke at 45 degrees over √2 times its width.
      {"close: one arm, across a row", Mask::close, true, 16, 0, 23, 4 * std::sqrt(2.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MaskBytes& mask = maskBytes(c.mask);
    int ink = 0;
    for (int k = c.from; k <= c.to; ++k) {
      ink += c.alongRow ? at(mask, c.line, k) : at(mask, k, c.line);
    }
    EXPECT_NEAR(ink / 255.0, c.width, 0.1);
  }

  // The bar is rows 22..25 fully inked in the middle, with rounded, partly covered corners.
  const MaskBytes& bar = maskBytes(Mask::minimise);
  for (int row = 22; row <= 25; ++row) EXPECT_EQ(at(bar, row, 24), 255) << "row " << row;
  EXPECT_EQ(at(bar, 21, 24), 0);
  EXPECT_EQ(at(bar, 26, 24), 0);
  for (int corner :
       {22 * maskSide + 8, 22 * maskSide + 39, 25 * maskSide + 8, 25 * maskSide + 39}) {
    EXPECT_GT(bar[static_cast<std::size_t>(corner)], 0);
    EXPECT_LT(bar[static_cast<std::size_t>(corner)], 255);
  }
}

TEST(IconTest, AtFullSizeFullBytesAreTheInkAndEmptyOnesTheBackground) {
  constexpr std::uint32_t ink = 0x1F2937, background = 0xF2F4F7;
  struct Case {
    const char* name;
    Mask mask;
  } cases[] = {
      {"close", Mask::close},       {"minimise", Mask::minimise}, {"refresh", Mask::refresh},
      {"download", Mask::download}, {"success", Mask::success},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MaskBytes& mask = maskBytes(c.mask);
    const std::vector<std::uint32_t> pixels = iconPixels(c.mask, maskSide, ink, background);
    ASSERT_EQ(pixels.size(), mask.size());
    int full = 0, empty = 0;
    for (std::size_t k = 0; k < mask.size(); ++k) {
      if (mask[k] == 255) {
        ++full;
        ASSERT_EQ(pixels[k], ink) << "byte " << k;
      } else if (mask[k] == 0) {
        ++empty;
        ASSERT_EQ(pixels[k], background) << "byte " << k;
      }
    }
    // Four-pixel strokes have a solid core; most of the square is left empty.
    EXPECT_GT(full, 100);
    EXPECT_GT(empty, static_cast<int>(mask.size()) / 2);
  }
}

}  // namespace
}  // namespace kelvra
