// The window shell: the window class and its start, the controls it creates, its message loop
// and window procedure, the clipboard, and the end of the window.
#include <cstring>
#include <string>

#include "base/system_error.h"
#include "base/system_library_win.h"
#include "desktop/flash_signals.h"
#include "desktop/palette.h"
#include "desktop/progress.h"
#include "desktop/resource_ids.h"
#include "desktop/theme.h"
#include "desktop/window_win.h"

namespace kelvra {

namespace {

constexpr wchar_t className[] = L"KelvraUpdaterWindow";
constexpr UINT refreshPeriodMs = 120;

constexpr std::string_view textRegisterFailed = "Не удалось зарегистрировать окно";
constexpr std::string_view textCreateFailed = "Не удалось открыть окно";
constexpr std::string_view textControlsFailed = "Не удалось создать элементы окна";
constexpr std::string_view textTimerFailed = "Не удалось запустить обновление окна";
constexpr std::string_view textLoopFailed = "Не удалось обработать событие окна";

// The work area (the screen without the taskbar and docked bars) of the monitor that holds the
// pointer: the one the user works on, which need not be the primary one.
winRect workAreaUnderPointer() {
  POINT pointer = {};
  if (::GetCursorPos(&pointer)) {
    MONITORINFO info = {};
    info.cbSize = sizeof info;
    if (::GetMonitorInfoW(::MonitorFromPoint(pointer, MONITOR_DEFAULTTOPRIMARY), &info)) {
      return {info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
    }
  }
  RECT work = {};
  if (::SystemParametersInfoW(SPI_GETWORKAREA, /*param=*/0, &work, /*winIni=*/0)) {
    return {work.left, work.top, work.right, work.bottom};
  }
  return {0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
}

// Run as administrator, the window would not hear the shell's "TaskbarButtonCreated" from the
// less privileged Explorer (UIPI), and the taskbar progress would never appear. The function is
// Windows 7's; without it there is no such filter either.
void acceptFromShell(HWND window, UINT message) {
  using Filter = BOOL(WINAPI*)(HWND, UINT, DWORD, PCHANGEFILTERSTRUCT);
  Filter allow = nullptr;
  if (HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
      user32 != nullptr && lookUp(user32, "ChangeWindowMessageFilterEx", allow)) {
    (void)allow(window, message, MSGFLT_ALLOW, /*details=*/nullptr);
  }
}

}  // namespace

Status winDesktop::run() {
  instance_ = ::GetModuleHandleW(/*name=*/nullptr);
  HCURSOR cursor = ::LoadCursorW(/*instance=*/nullptr, IDC_ARROW);
  HICON icon = ::LoadIconW(instance_, MAKEINTRESOURCEW(iconResourceId));
  if (icon == nullptr) icon = ::LoadIconW(/*instance=*/nullptr, IDI_APPLICATION);
  // The icon group's own small image for the title and the taskbar: shrunk from the large one
  // by the system, it looked blurred.
  auto* smallIcon = static_cast<HICON>(::LoadImageW(
      instance_, MAKEINTRESOURCEW(iconResourceId), IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
      ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR | LR_SHARED));

  palette_ = currentPalette();
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.style = 0;
  wc.lpfnWndProc = &winDesktop::windowProc;
  wc.hInstance = instance_;
  wc.hIcon = icon;
  wc.hCursor = cursor;
  wc.hbrBackground = brush(palette_.surface);
  wc.lpszClassName = className;
  wc.hIconSm = smallIcon;
  if (::RegisterClassExW(&wc) == 0) {
    return fail(
        wrap(std::string(textRegisterFailed), win32Error(::GetLastError(), "RegisterClassExW")));
  }

  if (HDC screen = ::GetDC(/*window=*/nullptr); screen != nullptr) {
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
    if (dpi != 0) dpi_ = dpi;
    ::ReleaseDC(/*window=*/nullptr, screen);
  }
  const WindowPlacement place = windowPlacement(dpi_, workAreaUnderPointer());
  const std::wstring title = wide(windowTitle);
  taskbarCreated_ = ::RegisterWindowMessageW(L"TaskbarButtonCreated");
  window_ = ::CreateWindowExW(windowExStyle, className, title.c_str(), windowStyle, place.x,
                              place.y, place.width, place.height, /*parent=*/nullptr,
                              /*menu=*/nullptr, instance_, /*param=*/this);
  if (window_ == nullptr) {
    return fail(
        wrap(std::string(textCreateFailed), win32Error(::GetLastError(), "CreateWindowExW")));
  }
  guard_.attach(window_);
  if (taskbarCreated_ != 0) acceptFromShell(window_, taskbarCreated_);

  // The system owns the region once it is set; a window without one just stays rectangular.
  if (HRGN region = ::CreateRoundRectRgn(0, 0, place.width + 1, place.height + 1,
                                         scale(windowCorner), scale(windowCorner));
      region != nullptr && ::SetWindowRgn(window_, region, /*redraw=*/FALSE) == 0) {
    ::DeleteObject(region);
  }

  loadFonts();
  normal_.reset(font(15, FW_NORMAL));
  bold_.reset(font(17, FW_SEMIBOLD));
  large_.reset(font(29, FW_BOLD));

  if (auto made = layout(); !made) return made;

  if (options_.failAfterWindow) {
    return fail(
        wrap(std::string(textTimerFailed), win32Error(ERROR_NOT_ENOUGH_MEMORY, "SetTimer")));
  }
  if (::SetTimer(window_, refreshTimer, refreshPeriodMs, /*proc=*/nullptr) == 0) {
    return fail(wrap(std::string(textTimerFailed), win32Error(::GetLastError(), "SetTimer")));
  }

  render();
  ::ShowWindow(window_, SW_SHOW);
  ::SetFocus(controls_[ControlField::check]);

  for (;;) {
    MSG msg;
    const BOOL got = ::GetMessageW(&msg, /*window=*/nullptr, 0, 0);
    if (got == -1) {
      return fail(wrap(std::string(textLoopFailed), win32Error(::GetLastError(), "GetMessageW")));
    }
    if (got == 0) return {};
    // Ctrl+C reaches the focused button first; the window takes it, whichever has the focus.
    if (window_ != nullptr && msg.message == WM_KEYDOWN && msg.wParam == 'C' &&
        ::GetKeyState(VK_CONTROL) < 0 && ::GetKeyState(VK_MENU) >= 0) {
      copyToClipboard();
      continue;
    }
    if (window_ != nullptr && ::IsDialogMessageW(window_, &msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

LRESULT CALLBACK winDesktop::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The first message that carries the creation parameters. From here on user data holds the
  // object, and the lookup below finds it for this very message too.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<winDesktop*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages sent before WM_NCCREATE find no object yet and get the default treatment.
  if (self == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  return self->handleMessage(window, message, wParam, lParam);
}

Status winDesktop::layout() {
  for (const ControlEntry& entry : controlLayout()) {
    const std::wstring text = wide(entry.text);
    const std::int32_t width = entry.box.right - entry.box.left;
    const std::int32_t height = entry.box.bottom - entry.box.top;
    HWND control = ::CreateWindowExW(
        /*exStyle=*/0, entry.button ? L"BUTTON" : L"STATIC", text.c_str(), entry.style | styleChild,
        scale(entry.box.left), scale(entry.box.top), scale(width), scale(height), window_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(entry.id)), instance_, /*param=*/nullptr);
    const GdiObject& chosen = entry.font == ControlFont::bold    ? bold_
                              : entry.font == ControlFont::large ? large_
                                                                 : normal_;
    if (control != nullptr && chosen.valid()) {
      ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(chosen.get()), TRUE);
    }
    if (control != nullptr && !entry.button) labels_[control] = &entry;
    if (entry.field == ControlField::none) continue;
    if (control == nullptr) return fail(std::string(textControlsFailed));
    controls_[entry.field] = control;
  }
  ::ShowWindow(controls_[ControlField::stepLabel], SW_HIDE);
  ::ShowWindow(controls_[ControlField::percentLabel], SW_HIDE);
  if (!makeProgressBar()) return fail(std::string(textControlsFailed));
  if (auto bound = bindButtons(); !bound) return bound;
  if (!bindDisplays()) return fail(std::string(textControlsFailed));
  return {};
}

LRESULT winDesktop::handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DESTROY:
      guard_.release();
      window_ = nullptr;
      ::KillTimer(window, refreshTimer);
      ::KillTimer(window, animationTimer);
      ::PostQuitMessage(0);
      return 0;
    case WM_PAINT:
      paint(window);
      return 0;
    case WM_ACTIVATE:
      // As a dialog does: the focused button is remembered when the window is left and given
      // back when it is activated again, which DefWindowProc would give to the window itself.
      if (LOWORD(wParam) == WA_INACTIVE) {
        if (fieldOf(::GetFocus()) != ControlField::none) lastFocus_ = ::GetFocus();
        return 0;
      }
      if (HIWORD(wParam) == 0) {
        keepFocus();
        return 0;
      }
      return ::DefWindowProcW(window, message, wParam, lParam);
    case WM_SIZE:
      // Restored from the taskbar: activated while still minimised, it had no button to focus.
      if (wParam == SIZE_RESTORED) keepFocus();
      return ::DefWindowProcW(window, message, wParam, lParam);
    case WM_SETFOCUS:
      // The window itself got the keyboard (restored from the taskbar, say): a button takes it.
      if (const ControlField target =
              focusTarget(ControlField::none, fieldOf(lastFocus_), enabled_);
          target != ControlField::none) {
        ::SetFocus(controls_[target]);
      }
      return 0;
    case WM_CLOSE:
      // While the updater is busy it refuses, so neither the close button nor Alt+F4 nor the
      // taskbar can end the program in the middle of an update.
      if (updater_.startClose()) ::DestroyWindow(window);
      return 0;
    case WM_QUERYENDSESSION:
      // Ended in the middle of an update, the device would keep half a file: the log-off or
      // shutdown waits, and Windows shows the reason the guard registered. The updater's own
      // state decides, not the last one drawn.
      return flashSignals(updater_.snapshot()).flashing ? FALSE : TRUE;
    case WM_ENDSESSION:
      // The session ends now: the program ends with it as if closed, unless an update runs
      // after all (a forced end, which nothing here can stop).
      if (wParam != FALSE && !flashSignals(updater_.snapshot()).flashing) {
        (void)updater_.startClose();
        ::DestroyWindow(window);
      }
      return 0;
    case WM_DRAWITEM:
      if (wParam >= idCheck && wParam <= idDeviceChoice) {
        paintButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return 1;
      }
      return ::DefWindowProcW(window, message, wParam, lParam);
    case WM_NCHITTEST: {
      POINT point = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      if (::ScreenToClient(window, &point) && inDragStrip(point.x, point.y, dpi_)) {
        return HTCAPTION;
      }
      return ::DefWindowProcW(window, message, wParam, lParam);
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case idCheck:
          (void)updater_.startCheck();
          break;
        case idUpdate:
          (void)updater_.startFlash(revision_);
          break;
        case idMinimize:
          ::ShowWindow(window, SW_MINIMIZE);
          break;
        case idClose:
          ::SendMessageW(window, WM_CLOSE, 0, 0);
          return 0;
        case idDeviceChoice:
          (void)updater_.nextDevice();
          break;
        case IDCANCEL:
          // Esc, from the dialog manager: closes as "Закрыть" does, and only when it could.
          if (enabled_.close) ::SendMessageW(window, WM_CLOSE, 0, 0);
          return 0;
        default:
          break;
      }
      render();
      return 0;
    case WM_TIMER:
      if (wParam == animationTimer) {
        animateProgress();
      } else {
        render();
      }
      return 0;
    case WM_CTLCOLORSTATIC: {
      const auto found = labels_.find(reinterpret_cast<HWND>(lParam));
      if (found == labels_.end()) return ::DefWindowProcW(window, message, wParam, lParam);
      const winLabelStyle style = labelStyle(*found->second);
      HDC dc = reinterpret_cast<HDC>(wParam);
      ::SetTextColor(dc, colorRef(style.color));
      ::SetBkMode(dc, TRANSPARENT);
      return reinterpret_cast<LRESULT>(brush(style.surface));
    }
    case WM_SETTINGCHANGE:
    case WM_SYSCOLORCHANGE:
      // A high-contrast theme turned on or off, or its colours changed.
      applyTheme();
      return ::DefWindowProcW(window, message, wParam, lParam);
    case WM_PRINTCLIENT:
      paintSurface(reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_INITMENUPOPUP:
      // The system menu (Alt+Space) offers to close only when "Закрыть" could.
      if (HIWORD(lParam) != 0) {
        const LRESULT result = ::DefWindowProcW(window, message, wParam, lParam);
        ::EnableMenuItem(reinterpret_cast<HMENU>(wParam), SC_CLOSE,
                         MF_BYCOMMAND | (enabled_.close ? MF_ENABLED : MF_GRAYED));
        return result;
      }
      return ::DefWindowProcW(window, message, wParam, lParam);
    default:
      if (message == taskbarCreated_ && taskbarCreated_ != 0) {
        guard_.taskbarCreated();
        return 0;
      }
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

Palette winDesktop::currentPalette() const {
  bool highContrast = false;
  if (options_.highContrast) {
    highContrast = options_.highContrast();
  } else {
    HIGHCONTRASTW contrast = {};
    contrast.cbSize = sizeof contrast;
    highContrast = ::SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast,
                                           /*winIni=*/0) &&
                   (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
  }
  // A COLORREF is 0x00BBGGRR: the same swap of red and blue turns it back into 0xRRGGBB.
  const auto system = [](int index) { return colorRef(::GetSysColor(index)); };
  return windowPalette(highContrast,
                       {system(COLOR_WINDOW), system(COLOR_WINDOWTEXT), system(COLOR_BTNFACE),
                        system(COLOR_BTNTEXT), system(COLOR_HIGHLIGHT), system(COLOR_HIGHLIGHTTEXT),
                        system(COLOR_GRAYTEXT), system(COLOR_HOTLIGHT)});
}

void winDesktop::applyTheme() {
  Palette palette = currentPalette();
  if (palette == palette_ || window_ == nullptr) return;
  palette_ = palette;
  // The cached brushes are of the old colours. The class's background brush is one of them, so
  // it is replaced before they go.
  std::map<std::uint32_t, GdiObject> old;
  old.swap(brushes_);
  ::SetClassLongPtrW(window_, GCLP_HBRBACKGROUND,
                     reinterpret_cast<LONG_PTR>(brush(palette_.surface)));
  ::RedrawWindow(window_, /*rect=*/nullptr, /*region=*/nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

winLabelStyle winDesktop::labelStyle(const ControlEntry& entry) const {
  switch (entry.field) {
    case ControlField::connection: {
      const ConnectionColors colors = connectionColors(palette_, connected_);
      return {colors.text, colors.badge};
    }
    case ControlField::status:
      return {palette_.*statusLayout(success_, progress_).statusColor, palette_.surface};
    default:
      return {palette_.*entry.color, palette_.*entry.surface};
  }
}

void winDesktop::copyToClipboard() {
  const auto text = winText(copyText_);
  // Another program may hold the clipboard open. The copy is then skipped without a message and
  // the clipboard keeps what it had.
  if (!text || window_ == nullptr || !::OpenClipboard(window_)) return;
  ::EmptyClipboard();
  // The terminating zero is part of the copy, because CF_UNICODETEXT marks its end by it. Five
  // characters take 12 bytes.
  const std::size_t bytes = (text->size() + 1) * sizeof(wchar_t);
  if (HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes); memory != nullptr) {
    if (void* locked = ::GlobalLock(memory); locked != nullptr) {
      std::memcpy(locked, text->c_str(), bytes);
      ::GlobalUnlock(memory);
      // The clipboard owns the memory once it took it.
      if (::SetClipboardData(CF_UNICODETEXT, memory) == nullptr) ::GlobalFree(memory);
    } else {
      ::GlobalFree(memory);
    }
  }
  ::CloseClipboard();
}

void winDesktop::freeResources() {
  guard_.release();
  if (window_ != nullptr) ::DestroyWindow(window_);
  window_ = nullptr;
  normal_.reset();
  bold_.reset();
  large_.reset();
  fontResources_.clear();
  brushes_.clear();
}

Status runDesktop(updater& workflow, const DesktopOptions& options) {
  Status shown;
  {
    // The inner block makes the destructor run before the queue is cleared below. It is the
    // destructor that destroys a window left by a failed start, and so causes the quit message to
    // be posted.
    winDesktop desktop(workflow, options);
    shown = desktop.run();
  }
  // A window destroyed after a failed start posted WM_QUIT; left in the queue it would end the
  // start-error box that follows before anyone could read it.
  MSG quit;
  while (::PeekMessageW(&quit, /*window=*/nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  return shown;
}

}  // namespace kelvra
