#include "desktop/theme.h"

#include <gtest/gtest.h>

#include <string>

#include "desktop/layout.h"
#include "support/contrast.h"

namespace kelvra {
namespace {

// A high-contrast theme of black and white, as Windows ships one.
constexpr SystemColors blackTheme = {0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF,
                                     0x1AEBFF, 0x000000, 0x3FF23F, 0xFFFF00};

// The focus ring is the button's ink inside its fill: in every state a focused button can be
// in, it must stand out from the fill at least 3:1 (the non-text contrast rule).
TEST(Theme, TheFocusRingStandsOutInEveryButtonAndState) {
  EXPECT_NEAR(contrast(0xFFFFFF, 0x000000), 21.0, 1e-9);
  const std::pair<const char*, Palette> palettes[] = {{"ours", ourPalette()},
                                                      {"black", systemPalette(blackTheme)}};
  for (const auto& [name, palette] : palettes) {
    for (const int id : {idCheck, idUpdate, idMinimize, idClose, idDeviceChoice}) {
      const ButtonColors& colors = buttonColors(palette, id);
      const std::pair<const char*, ButtonPalette> states[] = {
          {"normal", colors.normal}, {"hot", colors.hot}, {"pressed", colors.pressed}};
      for (const auto& [state, button] : states) {
        SCOPED_TRACE(std::string(name) + " " + std::to_string(id) + " " + state);
        EXPECT_GE(contrast(button.ink, button.fill), 3.0);
      }
    }
  }
}

// The connection label starts as the badge does before any device is seen: text and surface
// from the layout table must be the not-connected colours the badge is painted in.
TEST(Theme, TheConnectionLabelStartsInTheIdleBadgeColours) {
  for (const Palette& palette : {ourPalette(), systemPalette(blackTheme)}) {
    const ConnectionColors idle = connectionColors(palette, false);
    for (const ControlEntry& entry : controlLayout()) {
      if (entry.field != ControlField::connection) continue;
      EXPECT_EQ(palette.*entry.color, idle.text);
      EXPECT_EQ(palette.*entry.surface, idle.badge);
    }
    EXPECT_NE(connectionColors(palette, true), idle);
  }
}

// The device choice looks like "Проверить"; an unknown id too.
TEST(Theme, EachButtonHasItsOwnColours) {
  const Palette& ours = ourPalette();
  EXPECT_EQ(buttonColors(ours, idDeviceChoice), buttonColors(ours, idCheck));
  EXPECT_EQ(buttonColors(ours, 999), buttonColors(ours, idCheck));
  EXPECT_EQ(buttonColors(ours, idUpdate).normal.fill, brandColor);
  EXPECT_EQ(buttonColors(ours, idClose).pressed.fill, 0xC02A39U);
  EXPECT_EQ(buttonColors(ours, idMinimize).hot.ink, inkColor);
}

}  // namespace
}  // namespace kelvra
