// The window's fonts, made in one place for the window and for the measuring of its labels;
// included only by *_win.cpp files.
#pragma once

#include <string_view>

#include "desktop/layout.h"

#include "base/windows_include.h"

namespace kelvra {

// `size` and the result's height in layout units scaled to `dpi`; `face` Inter when the window
// registered it, else the system's Segoe UI.
[[nodiscard]] inline HFONT windowFont(int size, int weight, int dpi, const wchar_t* face) {
  return ::CreateFontW(-scale(size, dpi), /*width=*/0, /*escapement=*/0, /*orientation=*/0, weight,
                       /*italic=*/FALSE, /*underline=*/FALSE, /*strikeOut=*/FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, face);
}

}  // namespace kelvra
