// Words that are never cut: a label shows whole lines, and a text longer than its lines ends
// with an ellipsis. The wrapping is portable and measured through a function, so its rules are
// tested without a screen; the window measures with the font it draws in.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/view.h"

namespace kelvra {

inline constexpr std::string_view ellipsis = "\u2026";

// Width in pixels of one line of text.
using MeasureText = std::function<int(std::string_view)>;

// The lines of `text`, each no wider than `width`, broken at spaces and line breaks (a word
// longer than a line is broken between characters). With more than `maxLines` lines, the last
// line shown ends with "…" and the rest is left out. Empty for an empty text or no room.
[[nodiscard]] std::vector<std::string> fitLines(std::string_view text, int width, int maxLines,
                                                const MeasureText& measure);

// The window's text for the clipboard: the status and the whole detail, one per line, as a
// message box gives its text.
[[nodiscard]] std::string copiedText(const desktopContent& c);

// The label's text in the window's normal font at `dpi`, fitted into a box of `width` × `height`
// pixels: whole lines only, joined by CR LF, and how many lines of what height the box holds.
// Measured with the system's text metrics, so Windows only.
struct FittedLabel {
  std::string text;
  int lineHeight = 0;
  int lines = 0;  // lines the box holds, at least 1
};
[[nodiscard]] FittedLabel fitLabel(std::string_view text, std::wstring_view face, int dpi,
                                   int width, int height);

}  // namespace kelvra
