// The Windows side of a running firmware update, outside the window itself: the system kept
// awake, the session end held back with a reason Windows shows, progress on the taskbar button,
// and the button flashing when the update ends unseen. Included only by *_win.cpp files.
#pragma once

#include "base/windows_include.h"
#include "desktop/flash_signals.h"

struct ITaskbarList3;

namespace kelvra {

class FlashGuard {
 public:
  FlashGuard() = default;
  ~FlashGuard() { release(); }
  FlashGuard(const FlashGuard&) = delete;
  FlashGuard& operator=(const FlashGuard&) = delete;

  void attach(HWND window) { window_ = window; }
  // Applies what the shown state asks for; called whenever the window shows a new state.
  void apply(const FlashSignals& next);
  // The taskbar button of the window exists, for the first time or again after the shell
  // restarted: its progress is set up afresh.
  void taskbarCreated();
  [[nodiscard]] bool flashing() const { return shown_.flashing; }
  // Ends everything it holds; the window may be gone already.
  void release();

 private:
  void showTaskbar();

  HWND window_ = nullptr;
  FlashSignals shown_;
  ITaskbarList3* taskbar_ = nullptr;
  bool comStarted_ = false;
  bool reasonSet_ = false;
};

}  // namespace kelvra
