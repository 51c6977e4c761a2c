#include "desktop/flash_guard_win.h"

#include "base/keep_awake.h"
#include "base/system_library_win.h"
#include "base/text_win.h"

// The COM declarations of the taskbar list need the Windows headers above.
#include <shobjidl.h>

namespace kelvra {

namespace {

// Defined here rather than taken from libuuid, which the executable does not link.
constexpr CLSID taskbarListClass = {
    0x56FDF344, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};
constexpr IID taskbarList3Interface = {
    0xEA1AFB91, 0x9E28, 0x4B86, {0x90, 0xE9, 0x9E, 0x9F, 0x8A, 0x5E, 0xEF, 0xAF}};

// Looked up at first use: the block reason exists from Vista on, and COM is loaded only once a
// taskbar button is there to show progress on, so the start pays for neither.
struct SessionApi {
  decltype(&::ShutdownBlockReasonCreate) createReason = nullptr;
  decltype(&::ShutdownBlockReasonDestroy) destroyReason = nullptr;
};

const SessionApi& sessionApi() {
  static const SessionApi api = [] {
    SessionApi found;
    if (HMODULE user32 = ::GetModuleHandleW(L"user32.dll"); user32 != nullptr) {
      if (!lookUp(user32, "ShutdownBlockReasonCreate", found.createReason) ||
          !lookUp(user32, "ShutdownBlockReasonDestroy", found.destroyReason)) {
        found = {};
      }
    }
    return found;
  }();
  return api;
}

struct ComApi {
  decltype(&::CoInitializeEx) initialize = nullptr;
  decltype(&::CoUninitialize) uninitialize = nullptr;
  decltype(&::CoCreateInstance) createInstance = nullptr;
};

const ComApi& comApi() {
  static const ComApi api = [] {
    ComApi found;
    if (auto ole32 = loadSystemLibrary(L"ole32.dll")) {
      if (!lookUp(*ole32, "CoInitializeEx", found.initialize) ||
          !lookUp(*ole32, "CoUninitialize", found.uninitialize) ||
          !lookUp(*ole32, "CoCreateInstance", found.createInstance)) {
        found = {};
      }
    }
    return found;
  }();
  return api;
}

TBPFLAG taskbarFlag(TaskbarState state) {
  switch (state) {
    case TaskbarState::indeterminate:
      return TBPF_INDETERMINATE;
    case TaskbarState::normal:
      return TBPF_NORMAL;
    case TaskbarState::error:
      return TBPF_ERROR;
    case TaskbarState::none:
      break;
  }
  return TBPF_NOPROGRESS;
}

}  // namespace

void FlashGuard::apply(const FlashSignals& next) {
  if (next == shown_) return;
  const FlashSignals before = shown_;
  shown_ = next;
  if (next.flashing != before.flashing) {
    // Only the system: the display may sleep, the update goes on without it. The state belongs
    // to this thread, the window's, which lives as long as the window does.
    keepSystemAwake(next.flashing);
    const SessionApi& api = sessionApi();
    if (next.flashing && api.createReason != nullptr && window_ != nullptr) {
      const auto reason = winText(sessionBlockReason);
      reasonSet_ = reason && api.createReason(window_, reason->c_str());
    } else if (!next.flashing && reasonSet_) {
      api.destroyReason(window_);
      reasonSet_ = false;
    }
  }
  showTaskbar();
  if (flashEnded(before, next) && window_ != nullptr &&
      (::GetForegroundWindow() != window_ || ::IsIconic(window_))) {
    // Until the user brings the window to the front: one who minimised it sees it finish.
    FLASHWINFO flash = {sizeof(FLASHWINFO), window_, FLASHW_ALL | FLASHW_TIMERNOFG,
                        /*uCount=*/0, /*dwTimeout=*/0};
    ::FlashWindowEx(&flash);
  }
}

void FlashGuard::showTaskbar() {
  if (taskbar_ == nullptr || window_ == nullptr) return;
  // A failure leaves the button as it was; the window and the update do not depend on it. The
  // state first: a value keeps an error red, and it would turn "none" back into a normal bar.
  taskbar_->SetProgressState(window_, taskbarFlag(shown_.taskbar));
  if (shown_.taskbar == TaskbarState::normal || shown_.taskbar == TaskbarState::error) {
    taskbar_->SetProgressValue(window_, static_cast<ULONGLONG>(shown_.percent), 100);
  }
}

void FlashGuard::taskbarCreated() {
  if (taskbar_ != nullptr) {
    taskbar_->Release();
    taskbar_ = nullptr;
  }
  const ComApi& com = comApi();
  if (com.initialize == nullptr) return;
  if (!comStarted_) {
    // S_FALSE: COM was already started on this thread; it still wants its matching end.
    const HRESULT started = com.initialize(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(started)) return;
    comStarted_ = true;
  }
  ITaskbarList3* made = nullptr;
  if (FAILED(com.createInstance(taskbarListClass, nullptr, CLSCTX_INPROC_SERVER,
                                taskbarList3Interface, reinterpret_cast<void**>(&made))) ||
      made == nullptr) {
    return;
  }
  if (FAILED(made->HrInit())) {
    made->Release();
    return;
  }
  taskbar_ = made;
  showTaskbar();
}

void FlashGuard::release() {
  if (shown_.flashing) keepSystemAwake(false);
  if (reasonSet_) {
    sessionApi().destroyReason(window_);
    reasonSet_ = false;
  }
  if (taskbar_ != nullptr) {
    if (window_ != nullptr && ::IsWindow(window_)) {
      taskbar_->SetProgressState(window_, TBPF_NOPROGRESS);
    }
    taskbar_->Release();
    taskbar_ = nullptr;
  }
  if (comStarted_) {
    comApi().uninitialize();
    comStarted_ = false;
  }
  shown_ = {};
  window_ = nullptr;
}

}  // namespace kelvra
