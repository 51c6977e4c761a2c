// GDI painting: the window's fonts, the surface with its card, dividers, badge, progress bar and
// success icon, the owner-drawn buttons, the icons, and the brush cache they all paint with.
#include <string>
#include <vector>

#include "desktop/font_win.h"
#include "desktop/icon.h"
#include "desktop/progress.h"
#include "desktop/resource_ids.h"
#include "desktop/theme.h"
#include "desktop/window_win.h"

namespace kelvra {

void winDesktop::loadFonts() {
  for (const int id : {fontRegularResourceId, fontSemiBoldResourceId, fontBoldResourceId}) {
    HRSRC found = ::FindResourceW(instance_, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10));
    if (found == nullptr) continue;
    HGLOBAL loaded = ::LoadResource(instance_, found);
    const DWORD size = ::SizeofResource(instance_, found);
    void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    if (data == nullptr || size == 0) continue;
    DWORD fonts = 0;
    if (HANDLE added = ::AddFontMemResourceEx(data, size, /*reserved=*/nullptr, &fonts);
        added != nullptr) {
      fontResources_.emplace_back(added);
    }
  }
}

const wchar_t* winDesktop::fontFace() const {
  return fontResources_.empty() ? L"Segoe UI" : L"Inter";
}

HFONT winDesktop::font(int size, int weight) const {
  return windowFont(size, weight, dpi_, fontFace());
}

void winDesktop::paint(HWND window) {
  PAINTSTRUCT ps;
  if (HDC dc = ::BeginPaint(window, &ps); dc != nullptr) paintSurface(dc);
  ::EndPaint(window, &ps);
}

void winDesktop::fill(HDC dc, const winRect& units, std::uint32_t color) {
  const RECT r = pixels(units);
  ::FillRect(dc, &r, brush(color));
}

void winDesktop::panel(HDC dc, const RECT& rect, int corner, std::uint32_t fillColor,
                       std::uint32_t outline) {
  GdiObject pen(::CreatePen(PS_SOLID, 1, colorRef(outline)));
  HGDIOBJ oldBrush = ::SelectObject(dc, brush(fillColor));
  HGDIOBJ oldPen = ::SelectObject(dc, pen.get());
  ::RoundRect(dc, rect.left, rect.top, rect.right, rect.bottom, scale(corner), scale(corner));
  ::SelectObject(dc, oldPen);
  ::SelectObject(dc, oldBrush);
}

void winDesktop::paintSurface(HDC dc) {
  fill(dc, {0, 0, windowWidth, windowHeight}, palette_.surface);
  panel(dc, {0, 0, scale(windowWidth), scale(windowHeight)}, windowCorner, palette_.surface,
        palette_.outline);
  for (const winRect& divider : dividers) fill(dc, divider, palette_.outline);
  const ConnectionColors colors = connectionColors(palette_, connected_);
  panel(dc, pixels(badgeBox), 28, colors.badge, colors.outline);
  panel(dc, pixels(badgeDotBox), 6, colors.dot, colors.dot);
  paintProgress(dc);
  if (success_) {
    paintIcon(dc, Mask::success, scale(successIconX), scale(successIconY), scale(successIconSize),
              palette_.success, palette_.surface);
  }
}

void winDesktop::paintProgress(HDC dc) {
  if (progress_.step == 0) return;
  panel(dc, pixels(progressTrack), 6, palette_.track, palette_.trackOutline);
  if (const auto span = filledSpan(progress_, progressOffset_)) {
    panel(dc, pixels({span->left, progressTrack.top, span->right, progressTrack.bottom}), 6,
          palette_.bar, palette_.bar);
  }
}

void winDesktop::paintButton(const DRAWITEMSTRUCT& item) {
  const ButtonColors& colors = buttonColors(palette_, static_cast<int>(item.CtlID));
  const ButtonPalette chosen = (item.itemState & ODS_DISABLED)   ? colors.disabled
                               : (item.itemState & ODS_SELECTED) ? colors.pressed
                               : item.hwndItem == hotButton_     ? colors.hot
                                                                 : colors.normal;
  const ButtonFace face = buttonFace(static_cast<int>(item.CtlID), choiceLabel_);
  ::FillRect(item.hDC, &item.rcItem, brush(palette_.surface));
  panel(item.hDC, item.rcItem, 12, chosen.fill, chosen.outline);
  paintButtonContent(item, face, chosen.ink, chosen.fill);
  // A focus ring only for a focused, enabled button whose focus the system shows. It is drawn
  // in the ink inside the fill, so it stands out from the fill as much as the text does, in
  // every state and colour of every button; last, so that the content never covers it.
  if ((item.itemState & (ODS_FOCUS | ODS_DISABLED | ODS_NOFOCUSRECT)) == ODS_FOCUS) {
    const int inset = scale(focusRingInset);
    const RECT ring = {item.rcItem.left + inset, item.rcItem.top + inset, item.rcItem.right - inset,
                       item.rcItem.bottom - inset};
    GdiObject pen(::CreatePen(PS_INSIDEFRAME, scale(focusRingWidth), colorRef(chosen.ink)));
    HGDIOBJ oldBrush = ::SelectObject(item.hDC, ::GetStockObject(NULL_BRUSH));
    HGDIOBJ oldPen = ::SelectObject(item.hDC, pen.get());
    ::RoundRect(item.hDC, ring.left, ring.top, ring.right, ring.bottom, scale(10), scale(10));
    ::SelectObject(item.hDC, oldPen);
    ::SelectObject(item.hDC, oldBrush);
  }
}

void winDesktop::paintButtonContent(const DRAWITEMSTRUCT& item, const ButtonFace& face,
                                    std::uint32_t ink, std::uint32_t fillColor) {
  const RECT& r = item.rcItem;
  const int o = scale(16);
  const int y = (r.top + r.bottom - o) / 2;
  if (face.caption.empty()) {
    paintIcon(item.hDC, face.icon, (r.left + r.right - o) / 2, y, o, ink, fillColor);
    return;
  }
  HGDIOBJ oldFont = ::SelectObject(item.hDC, normal_.get());
  const std::wstring label = wide(face.caption);
  RECT measured = {};
  ::DrawTextW(item.hDC, label.c_str(), -1, &measured, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  const int gap = scale(7);
  const int x =
      face.leftAligned ? r.left + scale(12) : (r.left + r.right - o - gap - measured.right) / 2;
  paintIcon(item.hDC, face.icon, x, y, o, ink, fillColor);
  ::SetBkMode(item.hDC, TRANSPARENT);
  ::SetTextColor(item.hDC, colorRef(ink));
  RECT box = {x + o + gap, r.top, r.right, r.bottom};
  ::DrawTextW(item.hDC, label.c_str(), -1, &box, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  ::SelectObject(item.hDC, oldFont);
}

void winDesktop::paintIcon(HDC dc, Mask mask, int x, int y, int size, std::uint32_t ink,
                           std::uint32_t background) {
  const std::vector<std::uint32_t> pixels = iconPixels(mask, size, ink, background);
  if (pixels.empty()) return;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = size;
  info.bmiHeader.biHeight = -size;  // rows from the top
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  ::SetDIBitsToDevice(dc, x, y, size, size, /*xSrc=*/0, /*ySrc=*/0, /*startScan=*/0, size,
                      pixels.data(), &info, DIB_RGB_COLORS);
}

HBRUSH winDesktop::brush(std::uint32_t color) {
  if (auto found = brushes_.find(color); found != brushes_.end() && found->second.valid()) {
    return static_cast<HBRUSH>(found->second.get());
  }
  HBRUSH made = ::CreateSolidBrush(colorRef(color));
  // An empty handle is not kept, so a later call tries again.
  if (made != nullptr) brushes_[color].reset(made);
  return made;
}

}  // namespace kelvra
