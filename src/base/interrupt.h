// Console interrupts for a command that must not be killed halfway through a write: Ctrl+C
// (and, on Windows, Ctrl+Break and the console being closed; elsewhere SIGTERM and SIGHUP) are
// handed to a callback on a thread of their own, counted, instead of ending the process.
#pragma once

#include <functional>
#include <memory>

namespace kelvra {

class ConsoleInterrupts {
 public:
  // Called with 1 for the first interrupt, 2 for the second and so on; never inside a signal
  // handler, so it may take locks. One instance at a time per process.
  using Handler = std::function<void(int count)>;

  explicit ConsoleInterrupts(Handler handler);
  // Puts the system's own handling back, after any call of the handler under way has returned.
  // A console being closed on Windows waits for this (within the few seconds the system
  // allows), so the work it stopped can end first.
  ~ConsoleInterrupts();
  ConsoleInterrupts(const ConsoleInterrupts&) = delete;
  ConsoleInterrupts& operator=(const ConsoleInterrupts&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kelvra
