#include <atomic>

#include "base/interrupt.h"
#include "base/windows_include.h"

namespace kelvra {

namespace {

// The system calls the console handler on a thread it creates for each event.
std::atomic<ConsoleInterrupts::Handler*> active{nullptr};
std::atomic<int> interrupts{0};
HANDLE finished = nullptr;  // set once the interrupted work has ended

BOOL WINAPI onConsoleEvent(DWORD event) {
  ConsoleInterrupts::Handler* handler = active.load();
  if (handler == nullptr) return FALSE;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      (*handler)(++interrupts);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends when this returns, and at the latest some 5 seconds after the event:
      // stop the work as a first Ctrl+C would and give it that long to finish a write.
      if (interrupts.load() == 0) (*handler)(++interrupts);
      (void)::WaitForSingleObject(finished, /*milliseconds=*/4500);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

struct ConsoleInterrupts::State {
  Handler handler;
};

ConsoleInterrupts::ConsoleInterrupts(Handler handler) : state_(std::make_unique<State>()) {
  state_->handler = std::move(handler);
  finished = ::CreateEventW(/*attributes=*/nullptr, /*manualReset=*/TRUE, /*initialState=*/FALSE,
                            /*name=*/nullptr);
  interrupts = 0;
  active = &state_->handler;
  (void)::SetConsoleCtrlHandler(onConsoleEvent, /*add=*/TRUE);
}

ConsoleInterrupts::~ConsoleInterrupts() {
  (void)::SetConsoleCtrlHandler(onConsoleEvent, /*add=*/FALSE);
  active = nullptr;
  if (finished != nullptr) (void)::SetEvent(finished);
  // The event stays: a close handler still waiting on it must find it valid.
}

}  // namespace kelvra
