// Cancellation and deadlines for background work, passed by reference.
//
// A context ends when it is cancelled, when its parent ends, when the thread that owns it is
// asked to stop, or at its deadline. Cancellation travels at once through std::stop_source, so
// waits block until something happens instead of looking again every few milliseconds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <optional>
#include <stop_token>

#include "base/error.h"

namespace kelvra {

extern const ErrorIdentity errCancelled;  // "Операция отменена"
extern const ErrorIdentity errDeadline;   // "Время ожидания истекло"

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  Context() = default;
  // Cancelled by the stop request of `token`, such as the one a std::jthread hands its work.
  explicit Context(std::stop_token token);
  // A child that ends with its parent or at its own deadline, whichever comes first. The
  // parent must outlive the child.
  Context(const Context& parent, Clock::time_point deadline);
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  void cancel() { source_.request_stop(); }
  [[nodiscard]] bool cancelled() const { return source_.stop_requested(); }
  // Cancelled, or past the deadline of this context or of a parent.
  [[nodiscard]] bool done() const { return !check().has_value(); }
  // errCancelled or errDeadline once done; success before.
  [[nodiscard]] Status check() const;
  // The earliest deadline of this context and its parents, if any.
  [[nodiscard]] std::optional<Clock::time_point> deadline() const { return deadline_; }
  // Stop is requested on it when the context is cancelled, for waits outside the standard
  // library (a socket poll, a transfer loop) to hang a std::stop_callback on.
  [[nodiscard]] std::stop_token token() const { return source_.get_token(); }

  // Sleeps up to `duration`; returns early, with false, when the context is done.
  bool sleepFor(Clock::duration duration) const;
  // Blocks until `ready()` holds (true) or the context is done (false). `ready` is evaluated
  // under `lock` each time `changed` is notified.
  template <typename Lock, typename Predicate>
  bool waitFor(std::condition_variable_any& changed, Lock& lock, Predicate ready) const {
    const std::stop_token stop = token();
    if (!deadline_) {
      changed.wait(lock, stop, ready);
      return ready();
    }
    return waitUntil(changed, lock, stop, *deadline_, ready);
  }

 private:
#ifdef _WIN32
  // A stop token that is stopped with `token` or, by a timer of the system's, at `end`. The
  // standard timed waits are not used on Windows: the x86 runtime passes them the wall clock as
  // 32-bit seconds, and from January 2038 they would never end. The timer counts time as it
  // passes, whatever the wall clock says.
  class Alarm {
   public:
    Alarm(std::stop_token token, Clock::time_point end);
    Alarm(const Alarm&) = delete;
    Alarm& operator=(const Alarm&) = delete;
    ~Alarm();
    // False when the system gave no timer.
    [[nodiscard]] bool armed() const { return timer_ != nullptr; }
    [[nodiscard]] std::stop_token token() const { return source_.get_token(); }

   private:
    std::stop_source source_;
    std::stop_callback<std::function<void()>> link_;
    void* timer_ = nullptr;
  };
#endif

  // Blocks until `ready()` holds (true), `stop` is requested or `end` has passed (false).
  template <typename Lock, typename Predicate>
  static bool waitUntil(std::condition_variable_any& changed, Lock& lock, std::stop_token stop,
                        Clock::time_point end, Predicate ready) {
#ifdef _WIN32
    // A timer may ring a little before `end` by the steady clock: the wait then goes on.
    while (!ready() && !stop.stop_requested() && Clock::now() < end) {
      const Alarm alarm(stop, end);
      if (!alarm.armed()) return changed.wait_until(lock, stop, end, ready);
      changed.wait(lock, alarm.token(), ready);
    }
    return ready();
#else
    return changed.wait_until(lock, stop, end, ready);
#endif
  }

  std::stop_source source_;
  std::optional<Clock::time_point> deadline_;
  // Forwards the parent's (or the owning thread's) stop request to this context.
  std::optional<std::stop_callback<std::function<void()>>> link_;
};

}  // namespace kelvra
