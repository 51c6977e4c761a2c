// The desktop window's object, shared by the files that implement it: the shell and its
// messages (desktop_win.cpp), the rendering of the updater's state into the controls
// (render_win.cpp), the owner-drawn buttons (buttons_win.cpp) and the painting with its brush and
// font caches (painting_win.cpp). Windows only; nothing outside these files includes it.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/text_win.h"
#include "base/unique_handle.h"
#include "desktop/desktop.h"
#include "desktop/flash_guard_win.h"
#include "desktop/focus.h"
#include "desktop/layout.h"
#include "desktop/masks.h"
#include "desktop/palette.h"
#include "workflow/updater.h"
#include "workflow/view.h"

#include "base/windows_include.h"

namespace kelvra {

inline constexpr UINT_PTR refreshTimer = 1;
inline constexpr UINT_PTR animationTimer = 2;

// The five buttons, in the order of their subclassing and enabling.
inline constexpr ControlField buttonFields[] = {ControlField::check, ControlField::update,
                                                ControlField::minimize, ControlField::close,
                                                ControlField::deviceChoice};

struct GdiTraits {
  using Handle = HGDIOBJ;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) {
    const DWORD saved = ::GetLastError();
    ::DeleteObject(h);
    ::SetLastError(saved);
  }
};
using GdiObject = UniqueHandle<GdiTraits>;

struct FontResourceTraits {
  using Handle = HANDLE;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) {
    const DWORD saved = ::GetLastError();
    ::RemoveFontMemResourceEx(h);
    ::SetLastError(saved);
  }
};
using FontResource = UniqueHandle<FontResourceTraits>;

inline std::wstring wide(std::string_view text) {
  auto converted = winText(text);
  return converted ? *converted : std::wstring();
}

struct winLabelStyle {
  std::uint32_t color = 0;
  std::uint32_t surface = 0;
};

class winDesktop {
 public:
  winDesktop(updater& workflow, const DesktopOptions& options)
      : updater_(workflow), options_(options) {}
  ~winDesktop() { freeResources(); }
  winDesktop(const winDesktop&) = delete;
  winDesktop& operator=(const winDesktop&) = delete;

  Status run();

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK buttonProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR subclassId, DWORD_PTR data);
  static LRESULT CALLBACK displayProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam,
                                      UINT_PTR subclassId, DWORD_PTR data);

  [[nodiscard]] std::int32_t scale(std::int32_t value) const { return kelvra::scale(value, dpi_); }
  [[nodiscard]] RECT pixels(const winRect& units) const {
    const winRect r = kelvra::pixels(units, dpi_);
    return {r.left, r.top, r.right, r.bottom};
  }

  void loadFonts();
  [[nodiscard]] const wchar_t* fontFace() const;
  [[nodiscard]] HFONT font(int size, int weight) const;
  [[nodiscard]] Status layout();
  [[nodiscard]] Status bindButtons();
  LRESULT handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handleButton(HWND button, UINT message, WPARAM wParam, LPARAM lParam,
                       UINT_PTR subclassId);
  void setHotButton(HWND button);
  [[nodiscard]] ControlField fieldOf(HWND control) const;
  // Keeps the keyboard usable: a button that had the focus and was disabled while work ran gets
  // it back when it is enabled again, else the first button that can be pressed.
  void keepFocus();
  // Ctrl+C: the status and the whole detail as text, as a message box gives its text.
  void copyToClipboard();
  void renderDetail();

  // The palette of the theme the user has now: ours, or the system's colours when a
  // high-contrast theme is on. Applied anew when the user changes the theme.
  [[nodiscard]] Palette currentPalette() const;
  void applyTheme();
  [[nodiscard]] winLabelStyle labelStyle(const ControlEntry& entry) const;
  // What assistive technology reads (accessibility_win.cpp): the detail label keeps the whole
  // message as its text and paints the fitted lines; a real progress control under the painted
  // bar carries its role and value; the end of an update is announced.
  [[nodiscard]] bool makeProgressBar();
  [[nodiscard]] bool bindDisplays();
  LRESULT handleDisplay(HWND control, UINT message, WPARAM wParam, LPARAM lParam,
                        UINT_PTR subclassId);
  void paintDetail(HWND label, HDC dc);
  void paintBehind(HWND control, HDC dc);
  void renderProgressBar(const desktopProgress& p, const std::string& name);
  void announceEnd(const std::string& status, bool succeeded);

  void render();
  void renderProgress(const desktopProgress& p, bool success);
  void animateProgress();
  void paint(HWND window);
  void paintSurface(HDC dc);
  void fill(HDC dc, const winRect& units, std::uint32_t color);
  void panel(HDC dc, const RECT& rect, int corner, std::uint32_t fillColor, std::uint32_t outline);
  void paintProgress(HDC dc);
  void paintButton(const DRAWITEMSTRUCT& item);
  void paintButtonContent(const DRAWITEMSTRUCT& item, const ButtonFace& face, std::uint32_t ink,
                          std::uint32_t fillColor);
  void paintIcon(HDC dc, Mask mask, int x, int y, int size, std::uint32_t ink,
                 std::uint32_t background);
  HBRUSH brush(std::uint32_t color);
  void freeResources();

  updater& updater_;
  const DesktopOptions options_;
  HWND window_ = nullptr;
  HINSTANCE instance_ = nullptr;
  int dpi_ = baseDpi;
  GdiObject normal_;
  GdiObject bold_;
  GdiObject large_;
  std::map<ControlField, HWND> controls_;
  std::uint64_t revision_ = std::numeric_limits<std::uint64_t>::max();
  std::map<std::uint32_t, GdiObject> brushes_;
  std::vector<FontResource> fontResources_;
  HWND hotButton_ = nullptr;
  HWND lastFocus_ = nullptr;  // the last button that had the keyboard focus
  EnabledButtons enabled_;
  bool enabledSet_ = false;  // enabled_ applied to the buttons at least once
  bool connected_ = false;
  bool success_ = false;
  desktopProgress progress_{0, 0};
  int progressOffset_ = 0;  // of the sliding segment, 0 to offsetCycle - 1
  std::wstring choiceText_;
  std::string choiceLabel_;
  std::string detail_;       // the whole detail text; the label shows what fits
  std::string copyText_;     // what Ctrl+C copies
  std::string shownDetail_;  // the fitted lines the detail label paints
  std::string detailText_;   // the detail label's own text: the whole message
  FlashSignals shownSignals_;
  std::map<HWND, const ControlEntry*> labels_;  // every static control, by its window
  Palette palette_ = ourPalette();
  FlashGuard guard_;
  UINT taskbarCreated_ = 0;  // the shell's message once the taskbar button exists
};

}  // namespace kelvra
