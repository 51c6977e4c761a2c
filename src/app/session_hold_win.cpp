#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/session_hold.h"
#include "base/windows_include.h"
#include "desktop/flash_guard_win.h"

namespace kelvra {

namespace {

constexpr UINT messageUpdating = WM_APP + 1;

}  // namespace

struct SessionHold::State {
  std::atomic<bool> running{false};
  FlashGuard guard;  // the window thread's alone
  std::mutex mu;
  std::condition_variable created;
  bool started = false;
  HWND window = nullptr;
  std::jthread thread;
};

namespace {

LRESULT CALLBACK holdProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* s = reinterpret_cast<SessionHold::State*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (s == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case messageUpdating:
      s->guard.apply(FlashSignals{.flashing = wParam != 0});
      return 0;
    case WM_QUERYENDSESSION:
      // Ended in the middle of an update, the device would keep half a file.
      return s->running ? FALSE : TRUE;
    case WM_ENDSESSION:
      // A session that ends all the same ends the console too; its handler lets a write under
      // way finish first.
      return 0;
    case WM_DESTROY:
      s->guard.release();
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

void runWindow(SessionHold::State& s) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = holdProcedure;
  wc.hInstance = instance;
  wc.lpszClassName = sessionHoldClass;
  // Registered once per process; a second hold finds it there.
  (void)::RegisterClassExW(&wc);
  // A top-level window, never shown: message-only windows are not asked about the session.
  const HWND window = ::CreateWindowExW(/*exStyle=*/0, sessionHoldClass, L"", WS_OVERLAPPED,
                                        /*x=*/0, /*y=*/0, /*width=*/0, /*height=*/0,
                                        /*parent=*/nullptr, /*menu=*/nullptr, instance, &s);
  if (window != nullptr) s.guard.attach(window);
  {
    const std::lock_guard lock(s.mu);
    s.window = window;
    s.started = true;
  }
  s.created.notify_all();
  if (window == nullptr) return;  // nothing to hold with; the update goes on regardless
  MSG msg;
  while (::GetMessageW(&msg, /*window=*/nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

}  // namespace

SessionHold::SessionHold() : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.thread = std::jthread([&s] { runWindow(s); });
  std::unique_lock lock(s.mu);
  s.created.wait(lock, [&] { return s.started; });
}

SessionHold::~SessionHold() {
  if (state_->window != nullptr) (void)::PostMessageW(state_->window, WM_CLOSE, 0, 0);
  state_->thread.join();
}

void SessionHold::updating(bool running) {
  state_->running = running;
  if (state_->window != nullptr) {
    (void)::PostMessageW(state_->window, messageUpdating, running ? 1 : 0, 0);
  }
}

}  // namespace kelvra
