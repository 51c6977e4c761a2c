#include "desktop/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kelvra {
namespace {

// The rows fit (value * dpi + 48) / 96 in integer division. 390 at 120 gives 46848 / 96 = 488,
// while -2 at 144 gives -240 / 96 = -2.5, cut to -2.
TEST(LayoutTest, ScaleRoundsHalfUpAndTruncatesTowardZero) {
  struct Case {
    std::int32_t value;
    int dpi;
    std::int32_t pixels;
  } cases[] = {
      {512, 96, 512},
      {390, 96, 390},
      {512, 120, 640},
      {390, 120, 488},
      {512, 144, 768},
      {390, 144, 585},
      {34, 144, 51},
      {34, 120, 43},
      {429, 144, 644},
      {43, 144, 65},
      {1, 144, 2},
      {1, 120, 1},
      {0, 144, 0},
      // A negative value is truncated toward zero, not rounded down.
      {-1, 96, 0},
      {-2, 144, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " at " + std::to_string(c.dpi));
    EXPECT_EQ(scale(c.value, c.dpi), c.pixels);
  }
  // Each edge is scaled by itself, and the right one rounds up: 417 * 1.5 = 625.5 becomes 626.
  EXPECT_EQ(pixels({264, 12, 417, 40}, 144), (winRect{396, 18, 626, 60}));
}

TEST(LayoutTest, TheWindowIsCentredInTheWorkAreaAndStaysInsideIt) {
  struct Case {
    const char* name;
    int dpi;
    winRect workArea;
    WindowPlacement placement;
  } cases[] = {
      {"96 dpi", 96, {0, 0, 1024, 768}, {256, 189, 512, 390}},
      {"120 dpi", 120, {0, 0, 1920, 1080}, {640, 296, 640, 488}},
      {"144 dpi, halves truncated", 144, {0, 0, 1920, 1082}, {576, 248, 768, 585}},
      // Centred on the screen, the window went under a taskbar at the bottom.
      {"taskbar at the bottom", 96, {0, 0, 1920, 1040}, {704, 325, 512, 390}},
      {"taskbar on the left", 96, {62, 0, 1920, 1080}, {735, 345, 512, 390}},
      {"taskbar at the top", 144, {0, 48, 1920, 1080}, {576, 271, 768, 585}},
      // The monitor the user works on, left of and above the primary one.
      {"a second monitor at negative coordinates",
       96,
       {-1280, -200, 0, 824},
       {-896, 117, 512, 390}},
      {"a second monitor at negative coordinates, odd size",
       96,
       {-1281, -1025, -1, -1},
       {-897, -708, 512, 390}},
      // Larger than the area: its top strip and buttons at the area's edges, never beyond.
      {"work area lower than the window", 120, {0, 0, 1024, 480}, {192, 0, 640, 488}},
      {"work area smaller both ways", 144, {0, 0, 700, 500}, {0, 0, 768, 585}},
      {"smaller, on a monitor at negative coordinates",
       144,
       {-700, -500, 0, 0},
       {-700, -500, 768, 585}},
      {"smaller, beside a taskbar on the left", 144, {62, 30, 700, 500}, {62, 30, 768, 585}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(windowPlacement(c.dpi, c.workArea), c.placement);
  }
}

// The right and bottom edges are exclusive and scale like other sizes. 429 by 43 at 96 dpi becomes
// 644 by 65 at 144, so 643,64 is the last pixel that drags.
TEST(LayoutTest, TheTopStripDragsTheWindowButNotOverItsButtons) {
  struct Case {
    std::int32_t x, y;
    int dpi;
    bool drags;
  } cases[] = {
      {0, 0, 96, true},     {428, 42, 96, true},   {429, 10, 96, false},
      {10, 43, 96, false},  {-1, 5, 96, false},    {5, -1, 96, false},
      {643, 64, 144, true}, {644, 10, 144, false}, {10, 65, 144, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " at " + std::to_string(c.dpi));
    EXPECT_EQ(inDragStrip(c.x, c.y, c.dpi), c.drags);
  }
  // No pixel of a button is part of the strip, at any of the usual dpis.
  for (int dpi : {96, 120, 144, 192}) {
    for (const ControlEntry& entry : controlLayout()) {
      if (!entry.button) continue;
      const winRect r = pixels(entry.box, dpi);
      for (std::int32_t y = r.top; y < r.bottom; ++y) {
        for (std::int32_t x = r.left; x < r.right; ++x) {
          // ASSERT ends the test at the first bad pixel, where EXPECT would report each pixel of
          // an overlap.
          ASSERT_FALSE(inDragStrip(x, y, dpi)) << entry.text << " at " << dpi << " dpi";
        }
      }
    }
  }
}

TEST(LayoutTest, ControlsStayInsideTheWindowAndButtonsApart) {
  const auto& controls = controlLayout();
  for (const ControlEntry& a : controls) {
    SCOPED_TRACE(std::string(a.text) + " id " + std::to_string(a.id));
    EXPECT_GE(a.box.left, 0);
    EXPECT_GE(a.box.top, 0);
    EXPECT_LE(a.box.right, windowWidth);
    EXPECT_LE(a.box.bottom, windowHeight);
    // A nonzero id marks a button, and every plain label has id 0.
    EXPECT_EQ(a.button, a.id != 0);
    for (const ControlEntry& b : controls) {
      // Labels may overlap other controls; only pairs of buttons must be apart.
      if (&a == &b || !a.button || !b.button) continue;
      // Right and bottom are exclusive, so buttons that share an edge still count as apart.
      const bool apart = a.box.right <= b.box.left || b.box.right <= a.box.left ||
                         a.box.bottom <= b.box.top || b.box.bottom <= a.box.top;
      EXPECT_TRUE(apart) << "overlaps id " << b.id;
    }
  }
}

// Tab goes the way the eyes go: the dialog manager tabs in creation order, so the buttons must
// be made in reading order, rows from the top and each row from the left. "Проверить" made
// before the device choice left of it sent Tab from the right back to the left.
TEST(LayoutTest, ButtonsAreMadeInReadingOrder) {
  std::vector<ControlEntry> buttons;
  for (const ControlEntry& entry : controlLayout()) {
    if (entry.button) buttons.push_back(entry);
  }
  std::vector<ControlEntry> read = buttons;
  // A row is the buttons whose boxes share a vertical band.
  std::stable_sort(read.begin(), read.end(), [](const ControlEntry& a, const ControlEntry& b) {
    if (a.box.bottom <= b.box.top) return true;
    if (b.box.bottom <= a.box.top) return false;
    return a.box.left < b.box.left;
  });
  std::vector<int> made, reading;
  for (const ControlEntry& entry : buttons) made.push_back(entry.id);
  for (const ControlEntry& entry : read) reading.push_back(entry.id);
  EXPECT_EQ(made, reading);
  EXPECT_EQ(made, (std::vector<int>{idMinimize, idClose, idDeviceChoice, idCheck, idUpdate}));
}

// A Windows COLORREF keeps red in the low byte, so 0x2459C4 becomes 0xC45924.
TEST(LayoutTest, ColorRefSwapsRedAndBlue) {
  EXPECT_EQ(colorRef(0x2459C4), 0xC45924u);
  EXPECT_EQ(colorRef(0xFFFFFF), 0xFFFFFFu);
  EXPECT_EQ(colorRef(0x0000FF), 0xFF0000u);
}

// A button paints the caption the control was created with, so what a person reads and what
// assistive technology reads stay one text; minimise and close are icons alone.
TEST(LayoutTest, ButtonsPaintTheirOwnCaptionAndIcon) {
  struct Case {
    const char* name;
    int id;
    ButtonFace expected;
  } cases[] = {
      {"check: refresh icon and its caption", idCheck, {"Проверить", Mask::refresh, false}},
      {"update: download icon and its caption", idUpdate, {"Обновить", Mask::download, false}},
      {"minimise: the bar alone", idMinimize, {"", Mask::minimise, false}},
      {"close: the cross alone", idClose, {"", Mask::close, false}},
      {"the device choice: the updater's text, on the left",
       idDeviceChoice,
       {"Прибор 2 из 3  \u203A", Mask::refresh, true}},
      {"an unknown id looks like check", 999, {"Проверить", Mask::refresh, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(buttonFace(c.id, "Прибор 2 из 3  \u203A"), c.expected);
  }
}

}  // namespace
}  // namespace kelvra
