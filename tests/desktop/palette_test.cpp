#include "desktop/palette.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "desktop/layout.h"
#include "desktop/progress.h"
#include "desktop/theme.h"
#include "support/contrast.h"

namespace kelvra {
namespace {

// High-contrast themes as Windows ships them: black, white, and two softer ones, one dark and
// one light, whose button face is the window's colour as well.
struct Theme {
  const char* name;
  SystemColors colors;
};
constexpr Theme themes[] = {
    {"black", {0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF, 0x1AEBFF, 0x000000, 0x3FF23F, 0xFFFF00}},
    {"white", {0xFFFFFF, 0x000000, 0xFFFFFF, 0x000000, 0x37006E, 0xFFFFFF, 0x600000, 0x00009F}},
    {"dark grey", {0x202020, 0xFFFFFF, 0x202020, 0xFFFFFF, 0x8EE3F0, 0x263B50, 0xA6A6A6, 0x75E9FC}},
    {"warm white",
     {0xFFFAEF, 0x3D3D3D, 0xFFFAEF, 0x202020, 0x903909, 0xFFF5E3, 0x676767, 0x1C5E75}},
};

std::vector<std::pair<std::string, Palette>> everyPalette() {
  std::vector<std::pair<std::string, Palette>> all = {{"ours", ourPalette()}};
  for (const Theme& theme : themes) all.emplace_back(theme.name, systemPalette(theme.colors));
  return all;
}

// Whatever the palette, a person tells every state apart: each label reads against its surface,
// the focus ring and the button's text against its fill, a disabled button from an enabled one,
// the button states from each other, the bar from its track, a connected device from none, and
// success from an error.
TEST(Palette, EveryStateStaysDistinguishable) {
  for (const auto& [name, p] : everyPalette()) {
    SCOPED_TRACE(name);
    for (const ControlEntry& entry : controlLayout()) {
      if (entry.button) continue;
      EXPECT_GE(contrast(p.*entry.color, p.*entry.surface), 4.5) << entry.text;
    }
    for (const bool connected : {false, true}) {
      const ConnectionColors c = connectionColors(p, connected);
      EXPECT_GE(contrast(c.text, c.badge), 4.5) << "connection text, connected " << connected;
      EXPECT_GE(contrast(c.dot, c.badge), 3.0) << "connection dot, connected " << connected;
    }
    EXPECT_NE(connectionColors(p, true).dot, connectionColors(p, false).dot);

    for (const int id : {idCheck, idUpdate, idMinimize, idClose}) {
      SCOPED_TRACE(id);
      const ButtonColors& b = buttonColors(p, id);
      for (const ButtonPalette& state : {b.normal, b.hot, b.pressed}) {
        EXPECT_GE(contrast(state.ink, state.fill), 4.5) << "text and focus ring on the fill";
      }
      EXPECT_NE(b.disabled.ink, b.normal.ink) << "disabled text differs from enabled text";
      const std::set<std::pair<std::uint32_t, std::uint32_t>> looks = {
          {b.normal.fill, b.normal.ink},
          {b.hot.fill, b.hot.ink},
          {b.pressed.fill, b.pressed.ink},
          {b.disabled.fill, b.disabled.ink}};
      EXPECT_EQ(looks.size(), 4U) << "normal, hot, pressed and disabled look alike";
    }

    EXPECT_GE(contrast(p.bar, p.track), 3.0) << "the bar on its track";
    EXPECT_GE(contrast(p.success, p.surface), 3.0) << "the success icon";
    // Success and an error may share the status colour (a high-contrast theme has no green):
    // the success icon, left of the moved status text, tells them apart.
    EXPECT_NE(statusLayout(true, {0, -1}).status.left, statusLayout(false, {0, -1}).status.left);
  }
}

// Where a button's face or the track is the window's colour, its edge shows where it is.
TEST(Palette, SystemButtonsAndTrackHaveVisibleEdges) {
  for (const Theme& theme : themes) {
    SCOPED_TRACE(theme.name);
    const Palette p = systemPalette(theme.colors);
    for (const int id : {idCheck, idUpdate, idMinimize, idClose}) {
      const ButtonColors& b = buttonColors(p, id);
      for (const ButtonPalette& state : {b.normal, b.hot, b.pressed, b.disabled}) {
        EXPECT_TRUE(contrast(state.outline, p.surface) >= 3.0 ||
                    contrast(state.fill, p.surface) >= 3.0);
      }
    }
    EXPECT_GE(contrast(p.trackOutline, p.surface), 3.0);
    EXPECT_GE(contrast(p.outline, p.surface), 3.0) << "the card's edge and the dividers";
  }
}

// A high-contrast theme is drawn with the system's colours only, each in its meaning.
TEST(Palette, AHighContrastThemeMapsEachElementToItsSystemColour) {
  // Eight distinct values, so a mix-up shows.
  const SystemColors s = {0x000001, 0x000002, 0x000003, 0x000004,
                          0x000005, 0x000006, 0x000007, 0x000008};
  const Palette p = windowPalette(true, s);
  const ButtonColors& check = buttonColors(p, idCheck);
  struct Row {
    const char* element;
    std::uint32_t got;
    std::uint32_t want;
  } rows[] = {
      {"card and labels", p.surface, s.window},
      {"card edge and dividers", p.outline, s.windowText},
      {"brand", p.brand, s.windowText},
      {"title, values, status", p.text, s.windowText},
      {"captions, detail", p.muted, s.windowText},
      {"percentage", p.percent, s.windowText},
      {"success", p.success, s.windowText},
      {"track", p.track, s.window},
      {"track edge", p.trackOutline, s.windowText},
      {"bar", p.bar, s.highlight},
      {"idle dot", p.idleDot, s.grayText},
      {"connected dot", p.connectedDot, s.highlight},
      {"badge", p.connectedBadge, s.window},
      {"badge text", p.idleText, s.windowText},
      {"button face", check.normal.fill, s.buttonFace},
      {"button text", check.normal.ink, s.buttonText},
      {"button edge", check.normal.outline, s.buttonText},
      {"hot button text", check.hot.ink, s.hotLight},
      {"hot button edge", check.hot.outline, s.hotLight},
      {"pressed button", check.pressed.fill, s.highlight},
      {"pressed button text", check.pressed.ink, s.highlightText},
      {"disabled button text", check.disabled.ink, s.grayText},
  };
  for (const Row& row : rows) EXPECT_EQ(row.got, row.want) << row.element;
  for (const int id : {idUpdate, idMinimize, idClose, idDeviceChoice}) {
    EXPECT_EQ(buttonColors(p, id), check) << id;
  }
}

TEST(Palette, OursUnlessAHighContrastThemeIsOn) {
  const SystemColors s = themes[0].colors;
  EXPECT_EQ(windowPalette(false, s), ourPalette());
  EXPECT_EQ(windowPalette(true, s), systemPalette(s));
  EXPECT_NE(systemPalette(s), ourPalette());
  EXPECT_NE(systemPalette(themes[0].colors), systemPalette(themes[1].colors));
  EXPECT_EQ(ourPalette().surface, surfaceColor);
  EXPECT_EQ(ourPalette().bar, brandColor);
}

}  // namespace
}  // namespace kelvra
