#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/system_error.h"
#include "base/system_library_win.h"
#include "base/text_win.h"
#include "base/unique_handle.h"
#include "desktop/desktop.h"
#include "desktop/flash_guard_win.h"
#include "desktop/flash_signals.h"
#include "desktop/focus.h"
#include "desktop/font_win.h"
#include "desktop/icon.h"
#include "desktop/layout.h"
#include "desktop/progress.h"
#include "desktop/resource_ids.h"
#include "desktop/text_fit.h"
#include "desktop/theme.h"
#include "workflow/updater.h"
#include "workflow/view.h"

#include "base/windows_include.h"
// comctl32's declarations need the Windows headers above.
#include <commctrl.h>

namespace kelvra {

namespace {

constexpr wchar_t className[] = L"KelvraUpdaterWindow";
constexpr UINT_PTR refreshTimer = 1;
constexpr UINT_PTR animationTimer = 2;
constexpr UINT refreshPeriodMs = 120;
constexpr UINT_PTR buttonSubclassId = 1;

// The five buttons, in the order of their subclassing and enabling.
constexpr ControlField buttonFields[] = {ControlField::check, ControlField::update,
                                         ControlField::minimize, ControlField::close,
                                         ControlField::gatewayChoice};

constexpr std::string_view textRegisterFailed = "Не удалось зарегистрировать окно";
constexpr std::string_view textCreateFailed = "Не удалось открыть окно";
constexpr std::string_view textControlsFailed = "Не удалось создать элементы окна";
constexpr std::string_view textSubclassFailed = "Не удалось настроить состояния кнопок";
constexpr std::string_view textTimerFailed = "Не удалось запустить обновление окна";
constexpr std::string_view textLoopFailed = "Не удалось обработать событие окна";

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

// comctl32.dll is not a KnownDLL: it comes from System32, and the executable's manifest makes
// the loader pick version 6 of it.
struct SubclassApi {
  decltype(&::SetWindowSubclass) setSubclass = nullptr;
  decltype(&::RemoveWindowSubclass) removeSubclass = nullptr;
  decltype(&::DefSubclassProc) defSubclass = nullptr;
};

Result<SubclassApi> loadSubclassApi() {
  auto module = loadSystemLibrary(L"comctl32.dll");
  if (!module) return fail(module.error());
  SubclassApi api;
  if (!lookUp(*module, "SetWindowSubclass", api.setSubclass) ||
      !lookUp(*module, "RemoveWindowSubclass", api.removeSubclass) ||
      !lookUp(*module, "DefSubclassProc", api.defSubclass)) {
    return fail(win32Error(::GetLastError(), "GetProcAddress"));
  }
  return api;
}

const Result<SubclassApi>& subclassApi() {
  static const Result<SubclassApi> api = loadSubclassApi();
  return api;
}

std::wstring wide(std::string_view text) {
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
  std::string detail_;    // the whole detail text; the label shows what fits
  std::string copyText_;  // what Ctrl+C copies
  std::string shownDetail_;
  std::map<HWND, winLabelStyle> labels_;
  FlashGuard guard_;
  UINT taskbarCreated_ = 0;  // the shell's message once the taskbar button exists
};

Status winDesktop::run() {
  instance_ = ::GetModuleHandleW(/*name=*/nullptr);
  HCURSOR cursor = ::LoadCursorW(/*instance=*/nullptr, IDC_ARROW);
  HICON icon = ::LoadIconW(instance_, MAKEINTRESOURCEW(iconResourceId));
  if (icon == nullptr) icon = ::LoadIconW(/*instance=*/nullptr, IDI_APPLICATION);

  WNDCLASSW wc = {};
  wc.style = 0;
  wc.lpfnWndProc = &winDesktop::windowProc;
  wc.hInstance = instance_;
  wc.hIcon = icon;
  wc.hCursor = cursor;
  wc.hbrBackground = brush(surfaceColor);
  wc.lpszClassName = className;
  if (::RegisterClassW(&wc) == 0) {
    return fail(
        wrap(std::string(textRegisterFailed), win32Error(::GetLastError(), "RegisterClassW")));
  }

  if (HDC screen = ::GetDC(/*window=*/nullptr); screen != nullptr) {
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
    if (dpi != 0) dpi_ = dpi;
    ::ReleaseDC(/*window=*/nullptr, screen);
  }
  const WindowPlacement place =
      windowPlacement(dpi_, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN));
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
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<winDesktop*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  return self->handleMessage(window, message, wParam, lParam);
}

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
    if (control != nullptr && !entry.button) labels_[control] = {entry.color, entry.surface};
    if (entry.field == ControlField::none) continue;
    if (control == nullptr) return fail(std::string(textControlsFailed));
    controls_[entry.field] = control;
  }
  ::ShowWindow(controls_[ControlField::stepLabel], SW_HIDE);
  ::ShowWindow(controls_[ControlField::percentLabel], SW_HIDE);
  return bindButtons();
}

Status winDesktop::bindButtons() {
  const auto& api = subclassApi();
  for (const ControlField field : buttonFields) {
    if (!api || !api->setSubclass(controls_[field], &winDesktop::buttonProc, buttonSubclassId,
                                  /*data=*/0)) {
      return fail(std::string(textSubclassFailed));
    }
  }
  return {};
}

LRESULT CALLBACK winDesktop::buttonProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam,
                                        UINT_PTR subclassId, DWORD_PTR /*data*/) {
  auto* self =
      reinterpret_cast<winDesktop*>(::GetWindowLongPtrW(::GetParent(button), GWLP_USERDATA));
  if (self == nullptr) return subclassApi()->defSubclass(button, message, wParam, lParam);
  return self->handleButton(button, message, wParam, lParam, subclassId);
}

LRESULT winDesktop::handleButton(HWND button, UINT message, WPARAM wParam, LPARAM lParam,
                                 UINT_PTR subclassId) {
  const SubclassApi& api = *subclassApi();
  switch (message) {
    case WM_MOUSEMOVE: {
      const int x = static_cast<short>(LOWORD(lParam));
      const int y = static_cast<short>(HIWORD(lParam));
      RECT client = {};
      ::GetClientRect(button, &client);
      if (x >= 0 && x < client.right && y >= 0 && y < client.bottom) {
        if (button != hotButton_) {
          TRACKMOUSEEVENT track = {sizeof(TRACKMOUSEEVENT), TME_LEAVE, button, 0};
          if (::TrackMouseEvent(&track)) setHotButton(button);
        }
      } else if (button == hotButton_) {
        setHotButton(nullptr);
      }
      break;
    }
    case WM_MOUSELEAVE:
    case WM_ENABLE:
      if (button == hotButton_) setHotButton(nullptr);
      break;
    case WM_GETDLGCODE: {
      // Enter on a focused button presses it, as Space does; owner-drawn buttons are no push
      // buttons to the dialog manager, which would otherwise send it to no one.
      const auto* key = reinterpret_cast<const MSG*>(lParam);
      if (key != nullptr && key->message == WM_KEYDOWN && key->wParam == VK_RETURN) {
        return api.defSubclass(button, message, wParam, lParam) | DLGC_WANTMESSAGE;
      }
      break;
    }
    case WM_KEYDOWN:
      if (wParam == VK_RETURN && (lParam & (1 << 30)) == 0) {
        ::SendMessageW(window_, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(button), BN_CLICKED),
                       reinterpret_cast<LPARAM>(button));
        return 0;
      }
      break;
    case WM_NCDESTROY:
      if (button == hotButton_) hotButton_ = nullptr;
      api.removeSubclass(button, &winDesktop::buttonProc, subclassId);
      break;
    default:
      break;
  }
  return api.defSubclass(button, message, wParam, lParam);
}

void winDesktop::setHotButton(HWND button) {
  const HWND previous = hotButton_;
  hotButton_ = button;
  if (previous != nullptr) ::InvalidateRect(previous, /*rect=*/nullptr, /*erase=*/FALSE);
  if (button != nullptr) ::InvalidateRect(button, /*rect=*/nullptr, /*erase=*/FALSE);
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
      if (wParam >= idCheck && wParam <= idGatewayChoice) {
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
        case idGatewayChoice:
          (void)updater_.nextGateway();
          break;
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
      HDC dc = reinterpret_cast<HDC>(wParam);
      ::SetTextColor(dc, colorRef(found->second.color));
      ::SetBkMode(dc, TRANSPARENT);
      return reinterpret_cast<LRESULT>(brush(found->second.surface));
    }
    case WM_PRINTCLIENT:
      paintSurface(reinterpret_cast<HDC>(wParam));
      return 0;
    default:
      if (message == taskbarCreated_ && taskbarCreated_ != 0) {
        guard_.taskbarCreated();
        return 0;
      }
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

void winDesktop::render() {
  if (const HWND focused = ::GetFocus();
      fieldOf(focused) != ControlField::none && ::IsWindowEnabled(focused)) {
    lastFocus_ = focused;
  }
  // The choice and the view from one moment: read apart, a check that ends in between showed
  // the choice still disabled beside an enabled "Проверить", and the focus went astray.
  const DesktopState state = updater_.desktopState();
  const GatewayChoice& choice = state.choice;
  const view& v = state.current;
  HWND chooser = controls_[ControlField::gatewayChoice];
  // Only a changed text is set and repainted, so an idle window paints nothing. An owner-drawn
  // button is not always repainted for a new text: one that stayed disabled from "0 из 0" to
  // "1 из 1" still showed the old one.
  if (std::wstring text = wide(choice.text); text != choiceText_) {
    ::SetWindowTextW(chooser, text.c_str());
    choiceText_ = std::move(text);
    choiceLabel_ = choice.text;
    ::InvalidateRect(chooser, /*rect=*/nullptr, /*erase=*/FALSE);
  }
  EnabledButtons enabled = enabled_;
  enabled.gatewayChoice = choice.enabled;
  const bool changed = v.revision != revision_;
  desktopContent c;
  if (changed) {
    revision_ = v.revision;
    c = desktopView(v);
    renderProgress(c.progress, c.success);
    guard_.apply(flashSignals(v));
    if (c.connected != connected_) {
      connected_ = c.connected;
      const ConnectionColors colors = connectionColors(c.connected);
      labels_[controls_[ControlField::connection]] = {colors.text, colors.badge};
      const RECT badge = pixels(badgeBox);
      ::InvalidateRect(window_, &badge, /*erase=*/FALSE);
    }
    const std::pair<ControlField, const std::string*> texts[] = {
        {ControlField::serial, &c.serial},         {ControlField::pid, &c.pid},
        {ControlField::installed, &c.installed},   {ControlField::available, &c.available},
        {ControlField::connection, &c.connection},
    };
    for (const auto& [field, text] : texts) {
      ::SetWindowTextW(controls_[field], wide(*text).c_str());
    }
    detail_ = c.detail;
    copyText_ = copiedText(c);
    renderDetail();
    enabled.check = c.canCheck;
    enabled.update = c.canUpdate;
    enabled.close = c.canClose;
    enabled.minimize = true;
  }
  if (!enabledSet_ || enabled != enabled_ || changed) {
    enabled_ = enabled;
    enabledSet_ = true;
    for (const ControlField field : buttonFields) {
      ::EnableWindow(controls_[field], enabled.of(field) ? TRUE : FALSE);
    }
    keepFocus();
  }
  // The status goes last. Other programs read the texts while they are being set (a screen
  // reader, the tests' probe): set first, the settled status once stood beside the badge of the
  // view before, "Ожидаем USB" next to an attached device. Whoever sees this status sees the
  // rest of its view too.
  if (changed) ::SetWindowTextW(controls_[ControlField::status], wide(c.status).c_str());
}

// The detail label shows whole lines in its box and ends a longer text with "…"; the label is
// made exactly as high as its lines, so no line is ever cut through its glyphs.
void winDesktop::renderDetail() {
  HWND label = controls_[ControlField::detail];
  RECT placed = {};
  ::GetWindowRect(label, &placed);
  ::MapWindowPoints(/*from=*/nullptr, window_, reinterpret_cast<POINT*>(&placed), 2);
  const StatusLayout layout = statusLayout(success_, progress_);
  const RECT box = pixels(layout.detail);
  const FittedLabel fitted =
      fitLabel(detail_, fontFace(), dpi_, box.right - box.left, box.bottom - box.top);
  const int height = fitted.lines * fitted.lineHeight;
  if (placed.left != box.left || placed.top != box.top || placed.right != box.right ||
      placed.bottom != box.top + height) {
    ::MoveWindow(label, box.left, box.top, box.right - box.left, height, /*repaint=*/TRUE);
  }
  if (fitted.text != shownDetail_) {
    ::SetWindowTextW(label, wide(fitted.text).c_str());
    shownDetail_ = fitted.text;
  }
}

void winDesktop::renderProgress(const desktopProgress& p, bool success) {
  if (p.step == progress_.step && p.percent == progress_.percent && success == success_) return;
  if (movesStatus(success_, progress_, success, p)) {
    const StatusLayout placed = statusLayout(success, p);
    HWND status = controls_[ControlField::status];
    labels_[status] = {placed.statusColor, surfaceColor};
    const RECT r = pixels(placed.status);
    ::MoveWindow(status, r.left, r.top, r.right - r.left, r.bottom - r.top, /*repaint=*/TRUE);
  }
  const AnimationChange change = animationChange(progress_, p);
  success_ = success;
  progress_ = p;
  if (change == AnimationChange::start) {
    progressOffset_ = 0;
    // Without the timer the segment stands still; the rest of the window works on.
    (void)::SetTimer(window_, animationTimer, animationPeriodMs, /*proc=*/nullptr);
  } else if (change == AnimationChange::stop) {
    ::KillTimer(window_, animationTimer);
  }
  const ProgressLabels labels = progressLabels(p);
  HWND step = controls_[ControlField::stepLabel];
  HWND percent = controls_[ControlField::percentLabel];
  ::ShowWindow(step, labels.stepShown ? SW_SHOWNA : SW_HIDE);
  ::ShowWindow(percent, labels.percentShown ? SW_SHOWNA : SW_HIDE);
  if (labels.stepShown) ::SetWindowTextW(step, wide(labels.step).c_str());
  if (labels.percentShown) ::SetWindowTextW(percent, wide(labels.percent).c_str());
  const RECT area = pixels(progressArea);
  ::InvalidateRect(window_, &area, /*erase=*/FALSE);
}

void winDesktop::animateProgress() {
  if (!animates(progress_)) return;
  progressOffset_ = nextOffset(progressOffset_);
  const RECT track = pixels(progressTrack);
  ::InvalidateRect(window_, &track, /*erase=*/FALSE);
}

ControlField winDesktop::fieldOf(HWND control) const {
  if (control == nullptr) return ControlField::none;
  for (const ControlField field : buttonFields) {
    if (const auto found = controls_.find(field);
        found != controls_.end() && found->second == control) {
      return field;
    }
  }
  return ControlField::none;
}

void winDesktop::keepFocus() {
  if (window_ == nullptr || ::GetActiveWindow() != window_ || ::IsIconic(window_)) return;
  const HWND focusedWindow = ::GetFocus();
  const ControlField focused = fieldOf(focusedWindow);
  const ControlField target = focusTarget(focused, fieldOf(lastFocus_), enabled_);
  if (target == ControlField::none) {
    // Nothing can be pressed while work runs: the window keeps the keyboard meanwhile.
    if (focusedWindow == nullptr || focused != ControlField::none) ::SetFocus(window_);
    return;
  }
  if (target != focused) ::SetFocus(controls_[target]);
}

void winDesktop::copyToClipboard() {
  const auto text = winText(copyText_);
  if (!text || window_ == nullptr || !::OpenClipboard(window_)) return;
  ::EmptyClipboard();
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
  fill(dc, {0, 0, windowWidth, windowHeight}, surfaceColor);
  panel(dc, {0, 0, scale(windowWidth), scale(windowHeight)}, windowCorner, surfaceColor,
        outlineColor);
  for (const winRect& divider : dividers) fill(dc, divider, outlineColor);
  const ConnectionColors colors = connectionColors(connected_);
  panel(dc, pixels(badgeBox), 28, colors.badge, colors.badge);
  panel(dc, pixels(badgeDotBox), 6, colors.dot, colors.dot);
  paintProgress(dc);
  if (success_) {
    paintIcon(dc, Mask::success, scale(successIconX), scale(successIconY), scale(successIconSize),
              successColor, surfaceColor);
  }
}

void winDesktop::paintProgress(HDC dc) {
  if (progress_.step == 0) return;
  panel(dc, pixels(progressTrack), 6, trackColor, trackColor);
  if (const auto span = filledSpan(progress_, progressOffset_)) {
    panel(dc, pixels({span->left, progressTrack.top, span->right, progressTrack.bottom}), 6,
          barColor, barColor);
  }
}

void winDesktop::paintButton(const DRAWITEMSTRUCT& item) {
  const ButtonColors colors = buttonColors(static_cast<int>(item.CtlID));
  const ButtonPalette chosen = (item.itemState & ODS_DISABLED)   ? colors.disabled
                               : (item.itemState & ODS_SELECTED) ? colors.pressed
                               : item.hwndItem == hotButton_     ? colors.hot
                                                                 : colors.normal;
  const ButtonFace face = buttonFace(static_cast<int>(item.CtlID), choiceLabel_);
  ::FillRect(item.hDC, &item.rcItem, brush(surfaceColor));
  panel(item.hDC, item.rcItem, 12, chosen.fill, chosen.fill);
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

}  // namespace

Status runDesktop(updater& workflow, const DesktopOptions& options) {
  Status shown;
  {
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
