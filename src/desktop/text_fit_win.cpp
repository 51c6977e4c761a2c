/*
 * Fits a label into a pixel box using GDI's own measurements. fitLabel selects the window font
 * into a memory device context, takes the line height from it, and gives fitLines a measuring
 * function that uses the same context, so all measuring has to finish before the font is released.
 */
#include <algorithm>
#include <string>

#include "base/text_win.h"
#include "desktop/font_win.h"
#include "desktop/layout.h"
#include "desktop/text_fit.h"

#include "base/windows_include.h"

namespace kelvra {

FittedLabel fitLabel(std::string_view text, std::wstring_view face, int dpi, int width,
                     int height) {
  FittedLabel fitted;
  HDC dc = ::CreateCompatibleDC(/*dc=*/nullptr);
  const std::wstring faceName(face);
  HFONT font = windowFont(15, FW_NORMAL, dpi, faceName.c_str());
  // A non-null old also serves below as the sign that the font is selected and can be measured.
  HGDIOBJ old = dc != nullptr && font != nullptr ? ::SelectObject(dc, font) : nullptr;
  TEXTMETRICW metrics = {};
  // The line height the label draws with: DrawText steps by the font's height.
  fitted.lineHeight = old != nullptr && ::GetTextMetricsW(dc, &metrics) && metrics.tmHeight > 0
                          ? static_cast<int>(metrics.tmHeight)
                          : scale(18, dpi);
  // Lines of 18 pixels in a height of 50 give 2; a height of 10 still gives 1.
  fitted.lines = std::max(1, height / fitted.lineHeight);
  const MeasureText measure = [&](std::string_view line) {
    const auto wide = winText(line);
    SIZE size = {};
    if (!wide || old == nullptr ||
        !::GetTextExtentPoint32W(dc, wide->c_str(), static_cast<int>(wide->size()), &size)) {
      return width + 1;  // unmeasured counts as too wide: a shorter line is safer
    }
    return static_cast<int>(size.cx);
  };
  for (const std::string& line : fitLines(text, width, fitted.lines, measure)) {
    if (!fitted.text.empty()) fitted.text += "\r\n";
    fitted.text += line;
  }
  // GDI does not delete a font properly while it is selected, so the previous one goes back first.
  if (old != nullptr) ::SelectObject(dc, old);
  if (font != nullptr) ::DeleteObject(font);
  if (dc != nullptr) ::DeleteDC(dc);
  return fitted;
}

}  // namespace kelvra
