#include "desktop/theme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "desktop/layout.h"

namespace kelvra {
namespace {

// WCAG 2.1 relative luminance and contrast ratio of two 0xRRGGBB colours.
double luminance(std::uint32_t rgb) {
  auto channel = [](std::uint32_t value) {
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel((rgb >> 16) & 0xFF) + 0.7152 * channel((rgb >> 8) & 0xFF) +
         0.0722 * channel(rgb & 0xFF);
}
double contrast(std::uint32_t a, std::uint32_t b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The focus ring is the button's ink inside its fill: in every state a focused button can be
// in, it must stand out from the fill at least 3:1 (the non-text contrast rule).
TEST(Theme, TheFocusRingStandsOutInEveryButtonAndState) {
  EXPECT_NEAR(contrast(0xFFFFFF, 0x000000), 21.0, 1e-9);
  for (const int id : {idCheck, idUpdate, idMinimize, idClose, idDeviceChoice}) {
    const ButtonColors colors = buttonColors(id);
    const std::pair<const char*, ButtonPalette> states[] = {
        {"normal", colors.normal}, {"hot", colors.hot}, {"pressed", colors.pressed}};
    for (const auto& [state, palette] : states) {
      SCOPED_TRACE(std::to_string(id) + " " + state);
      EXPECT_GE(contrast(palette.ink, palette.fill), 3.0);
    }
  }
}

// The connection label starts as the badge does before any device is seen: text and surface
// from the layout table must be the not-connected colours the badge is painted in.
TEST(Theme, TheConnectionLabelStartsInTheIdleBadgeColours) {
  const ConnectionColors idle = connectionColors(false);
  for (const ControlEntry& entry : controlLayout()) {
    if (entry.field != ControlField::connection) continue;
    EXPECT_EQ(entry.color, idle.text);
    EXPECT_EQ(entry.surface, idle.badge);
  }
  EXPECT_NE(connectionColors(true), idle);
}

}  // namespace
}  // namespace kelvra
