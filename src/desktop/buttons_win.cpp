// The owner-drawn buttons' behaviour: subclassed to track the mouse for their hot state and to
// let Enter press a focused button.
#include <string>

#include "base/system_error.h"
#include "base/system_library_win.h"
#include "desktop/subclass_win.h"
#include "desktop/window_win.h"

namespace kelvra {

namespace {

constexpr UINT_PTR buttonSubclassId = 1;

constexpr std::string_view textSubclassFailed = "Не удалось настроить состояния кнопок";

Result<SubclassApi> loadSubclassApi() {
  auto module = loadSystemLibrary(L"comctl32.dll");
  if (!module) return fail(module.error());
  SubclassApi api;
  if (!lookUp(*module, "SetWindowSubclass", api.setSubclass) ||
      !lookUp(*module, "RemoveWindowSubclass", api.removeSubclass) ||
      !lookUp(*module, "DefSubclassProc", api.defSubclass) ||
      !lookUp(*module, "InitCommonControlsEx", api.initControls)) {
    return fail(win32Error(::GetLastError(), "GetProcAddress"));
  }
  return api;
}

}  // namespace

const Result<SubclassApi>& subclassApi() {
  static const Result<SubclassApi> api = loadSubclassApi();
  return api;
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

}  // namespace kelvra
