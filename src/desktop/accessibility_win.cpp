// What assistive technology reads of the window. A screen reader, UI Automation and any other
// program read a control's own text and the system's controls, not the pixels: the detail label
// keeps the whole message as its text while it paints only the lines that fit; the progress is a
// real progress control that paints the window's own bar; and the end of an update is announced.
#include <atomic>
#include <string>

#include "base/system_library_win.h"
#include "desktop/progress.h"
#include "desktop/subclass_win.h"
#include "desktop/window_win.h"

// UI Automation's declarations need the Windows headers above.
#include <uiautomationcore.h>

namespace kelvra {

namespace {

// Apart from the buttons' subclass, whose procedure is another.
constexpr UINT_PTR displaySubclassId = 2;

// UI Automation's notification, from Windows 10 on; looked up, so that older systems run on
// with the alert alone. Its kinds and processing as the system numbers them.
constexpr int notificationActionCompleted = 2;
constexpr int notificationActionAborted = 3;
constexpr int notificationImportantMostRecent = 1;

struct AutomationApi {
  HRESULT(WINAPI* hostProvider)(HWND, IRawElementProviderSimple**) = nullptr;
  HRESULT(WINAPI* notify)
  (IRawElementProviderSimple*, int kind, int processing, BSTR text, BSTR activity) = nullptr;
  BSTR(WINAPI* allocString)(const OLECHAR*) = nullptr;
  void(WINAPI* freeString)(BSTR) = nullptr;
};

// Empty pointers where the system lacks any of it.
AutomationApi loadAutomationApi() {
  AutomationApi api;
  auto automation = loadSystemLibrary(L"uiautomationcore.dll");
  auto strings = loadSystemLibrary(L"oleaut32.dll");
  if (!automation || !strings ||
      !lookUp(*automation, "UiaHostProviderFromHwnd", api.hostProvider) ||
      !lookUp(*automation, "UiaRaiseNotificationEvent", api.notify) ||
      !lookUp(*strings, "SysAllocString", api.allocString) ||
      !lookUp(*strings, "SysFreeString", api.freeString)) {
    return {};
  }
  return api;
}

const AutomationApi& automationApi() {
  static const AutomationApi api = loadAutomationApi();
  return api;
}

// The status label as the notification's source: a provider with nothing of its own, hosted by
// the label's window, from which readers take its name and place. UI Automation may call it
// from its own threads and keep it after the call; it lives while referenced.
class StatusProvider final : public IRawElementProviderSimple {
 public:
  explicit StatusProvider(HWND label) : label_(label) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IRawElementProviderSimple)) {
      *out = static_cast<IRawElementProviderSimple*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE get_ProviderOptions(ProviderOptions* out) override {
    if (out == nullptr) return E_POINTER;
    *out = ProviderOptions_ServerSideProvider;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPatternProvider(PATTERNID, IUnknown** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPropertyValue(PROPERTYID, VARIANT* out) override {
    if (out == nullptr) return E_POINTER;
    out->vt = VT_EMPTY;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HostRawElementProvider(IRawElementProviderSimple** out) override {
    if (out == nullptr) return E_POINTER;
    return automationApi().hostProvider(label_, out);
  }

 private:
  ~StatusProvider() = default;
  const HWND label_;
  std::atomic<ULONG> references_{1};
};

}  // namespace

bool winDesktop::makeProgressBar() {
  const auto& api = subclassApi();
  INITCOMMONCONTROLSEX classes = {sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
  if (!api || !api->initControls(&classes)) return false;
  // Exactly over the painted track and shown only while it is: a reader finds the bar where a
  // person sees it, and hidden when no bar is drawn. It paints the window's bar itself, so the
  // pixels are those of the window.
  const RECT r = pixels(progressTrack);
  HWND bar = ::CreateWindowExW(/*exStyle=*/0, PROGRESS_CLASSW, L"", styleChild, r.left, r.top,
                               r.right - r.left, r.bottom - r.top, window_, /*menu=*/nullptr,
                               instance_, /*param=*/nullptr);
  if (bar == nullptr) return false;
  ::SendMessageW(bar, PBM_SETRANGE32, 0, 100);
  controls_[ControlField::progressBar] = bar;
  return true;
}

bool winDesktop::bindDisplays() {
  const auto& api = subclassApi();
  for (const ControlField field : {ControlField::detail, ControlField::progressBar}) {
    if (!api || !api->setSubclass(controls_[field], &winDesktop::displayProc, displaySubclassId,
                                  /*data=*/0)) {
      return false;
    }
  }
  return true;
}

LRESULT CALLBACK winDesktop::displayProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR subclassId, DWORD_PTR /*data*/) {
  auto* self =
      reinterpret_cast<winDesktop*>(::GetWindowLongPtrW(::GetParent(control), GWLP_USERDATA));
  if (self == nullptr) return subclassApi()->defSubclass(control, message, wParam, lParam);
  return self->handleDisplay(control, message, wParam, lParam, subclassId);
}

LRESULT winDesktop::handleDisplay(HWND control, UINT message, WPARAM wParam, LPARAM lParam,
                                  UINT_PTR subclassId) {
  const SubclassApi& api = *subclassApi();
  const bool detail = control == controls_[ControlField::detail];
  switch (message) {
    case WM_SETTEXT:
      if (detail) {
        // The text is stored as every window's is, and the system tells readers of the new
        // name; the static control itself would draw it at once, whole, over the fitted lines.
        const LRESULT set = ::DefWindowProcW(control, message, wParam, lParam);
        ::InvalidateRect(control, /*rect=*/nullptr, /*erase=*/FALSE);
        return set;
      }
      break;
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT paints every pixel
    case WM_PAINT: {
      PAINTSTRUCT ps;
      if (HDC dc = ::BeginPaint(control, &ps); dc != nullptr) {
        detail ? paintDetail(control, dc) : paintBehind(control, dc);
      }
      ::EndPaint(control, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      detail ? paintDetail(control, reinterpret_cast<HDC>(wParam))
             : paintBehind(control, reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_NCDESTROY:
      api.removeSubclass(control, &winDesktop::displayProc, subclassId);
      break;
    default:
      break;
  }
  return api.defSubclass(control, message, wParam, lParam);
}

// As the static control paints a left-aligned text, with the font, colour and brush it would use,
// but the fitted lines instead of its own text.
void winDesktop::paintDetail(HWND label, HDC dc) {
  RECT client = {};
  ::GetClientRect(label, &client);
  HGDIOBJ oldFont = nullptr;
  if (auto* font = reinterpret_cast<HFONT>(::SendMessageW(label, WM_GETFONT, 0, 0));
      font != nullptr) {
    oldFont = ::SelectObject(dc, font);
  }
  auto* background = reinterpret_cast<HBRUSH>(::SendMessageW(
      window_, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(label)));
  ::FillRect(dc, &client, background != nullptr ? background : brush(palette_.surface));
  const std::wstring lines = wide(shownDetail_);
  ::DrawTextW(dc, lines.c_str(), -1, &client, DT_LEFT | DT_EXPANDTABS | DT_WORDBREAK | DT_NOPREFIX);
  if (oldFont != nullptr) ::SelectObject(dc, oldFont);
}

// The window's surface where the control is, bar included.
void winDesktop::paintBehind(HWND control, HDC dc) {
  POINT origin = {0, 0};
  ::MapWindowPoints(control, window_, &origin, 1);
  POINT before = {};
  ::SetViewportOrgEx(dc, -origin.x, -origin.y, &before);
  paintSurface(dc);
  ::SetViewportOrgEx(dc, before.x, before.y, /*point=*/nullptr);
}

// The bar's value is the percentage shown; without one the amount is unknown, which the
// marquee style says. Its name is the stage beside it. Shown last, with its value set.
void winDesktop::renderProgressBar(const desktopProgress& p, const std::string& name) {
  HWND bar = controls_[ControlField::progressBar];
  // A marquee bar ignores its position: it is set while the bar is none.
  const LONG_PTR style = ::GetWindowLongPtrW(bar, GWL_STYLE) & ~LONG_PTR{PBS_MARQUEE};
  ::SetWindowLongPtrW(bar, GWL_STYLE, style);
  ::SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(p.percent >= 0 ? p.percent : 0), 0);
  if (animates(p)) ::SetWindowLongPtrW(bar, GWL_STYLE, style | PBS_MARQUEE);
  ::SetWindowTextW(bar, wide(name).c_str());
  ::ShowWindow(bar, p.step != 0 ? SW_SHOWNA : SW_HIDE);
  ::InvalidateRect(bar, /*rect=*/nullptr, /*erase=*/FALSE);
}

// Read out as a message box's text is: the status that says how the update ended, by the
// alert every reader knows and, where the system has them, a UI Automation notification that
// Narrator speaks at once.
void winDesktop::announceEnd(const std::string& status, bool succeeded) {
  HWND label = controls_[ControlField::status];
  ::NotifyWinEvent(EVENT_SYSTEM_ALERT, label, OBJID_CLIENT, CHILDID_SELF);
  const AutomationApi& api = automationApi();
  if (api.notify == nullptr) return;
  const std::wstring text = wide(status);
  BSTR said = api.allocString(text.c_str());
  BSTR activity = api.allocString(L"KelvraUpdateEnded");
  auto* provider = new StatusProvider(label);
  if (said != nullptr && activity != nullptr) {
    (void)api.notify(provider, succeeded ? notificationActionCompleted : notificationActionAborted,
                     notificationImportantMostRecent, said, activity);
  }
  provider->Release();
  if (activity != nullptr) api.freeString(activity);
  if (said != nullptr) api.freeString(said);
}

}  // namespace kelvra
