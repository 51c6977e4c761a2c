#include <atomic>
#include <condition_variable>
#include <mutex>

#include "base/interrupt.h"
#include "base/windows_include.h"

namespace kelvra {

namespace {

struct Instance {
  ConsoleInterrupts::Handler handler;
  std::atomic<int> interrupts{0};
  HANDLE finished = nullptr;  // set once the interrupted work has ended
  int running = 0;            // handlers under way, under `activeLock`
};

// The system calls the console handler on a thread it creates for each event, at any moment:
// also while the instance is being destroyed. A handler finds the instance and counts itself
// in under this lock, and the destructor waits until none is left.
std::mutex activeLock;
std::condition_variable handlerDone;
Instance* active = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event) {
  Instance* s = nullptr;
  {
    const std::lock_guard lock(activeLock);
    if (active == nullptr) return FALSE;
    s = active;
    ++s->running;
  }
  BOOL handled = TRUE;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      s->handler(++s->interrupts);
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      // The process ends when this returns, and at the latest some 5 seconds after the event:
      // stop the work as a first Ctrl+C would and give it that long to finish a write.
      int none = 0;
      if (s->interrupts.compare_exchange_strong(none, 1)) s->handler(1);
      (void)::WaitForSingleObject(s->finished, /*milliseconds=*/4500);
      break;
    }
    default:
      handled = FALSE;
      break;
  }
  {
    // Notified under the lock: once it is released the destructor may free the state.
    const std::lock_guard lock(activeLock);
    --s->running;
    handlerDone.notify_all();
  }
  return handled;
}

}  // namespace

struct ConsoleInterrupts::State : Instance {};

ConsoleInterrupts::ConsoleInterrupts(Handler handler) : state_(std::make_unique<State>()) {
  state_->handler = std::move(handler);
  state_->finished = ::CreateEventW(/*attributes=*/nullptr, /*manualReset=*/TRUE,
                                    /*initialState=*/FALSE, /*name=*/nullptr);
  {
    const std::lock_guard lock(activeLock);
    active = state_.get();
  }
  (void)::SetConsoleCtrlHandler(onConsoleEvent, /*add=*/TRUE);
}

ConsoleInterrupts::~ConsoleInterrupts() {
  // The work has ended: a close handler waiting for it goes on. First, as the system may hold
  // its own lock over a handler under way until it returns, and taking our handler out waits
  // for that lock.
  if (state_->finished != nullptr) (void)::SetEvent(state_->finished);
  (void)::SetConsoleCtrlHandler(onConsoleEvent, /*add=*/FALSE);
  // A handler under way keeps the callback, and what it uses, alive until it has returned.
  std::unique_lock lock(activeLock);
  active = nullptr;
  handlerDone.wait(lock, [this] { return state_->running == 0; });
  lock.unlock();
  if (state_->finished != nullptr) (void)::CloseHandle(state_->finished);
}

}  // namespace kelvra
