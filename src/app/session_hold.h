// While -flash or the station updates a device, the Windows session is not to end under it. A
// console's own events come only once the log-off is decided and give a few seconds, so on
// Windows a hidden window of the command answers the system's question beforehand: it refuses
// while an update runs, with the reason Windows shows, and keeps the system awake meanwhile, as
// the program's window does. Elsewhere there is no such session to hold.
#pragma once

#include <memory>

namespace kelvra {

// The class of the hidden window, for tools that look for it.
inline constexpr const wchar_t* sessionHoldClass = L"KelvraUpdaterSessionHold";

class SessionHold {
 public:
  SessionHold();
  ~SessionHold();
  SessionHold(const SessionHold&) = delete;
  SessionHold& operator=(const SessionHold&) = delete;

  // From any thread: whether an update runs now.
  void updating(bool running);

  struct State;  // the platform's

 private:
  std::unique_ptr<State> state_;
};

}  // namespace kelvra
