// Cancellation and deadlines for background work, passed by reference.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "base/error.h"

namespace kelvra {

extern const ErrorIdentity errCancelled;  // "Операция отменена"
extern const ErrorIdentity errDeadline;   // "Время ожидания истекло"

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  Context() = default;
  // A child that ends with its parent or at its own deadline, whichever comes first.
  Context(const Context& parent, Clock::time_point deadline)
      : parent_(&parent), deadline_(deadline) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  void cancel();
  // Cancelled, or past the deadline of this context or of a parent.
  [[nodiscard]] bool done() const;
  // errCancelled or errDeadline once done; success before.
  [[nodiscard]] Status check() const;
  // The earliest deadline of this context and its parents, if any.
  [[nodiscard]] std::optional<Clock::time_point> deadline() const;
  // Sleeps up to `duration`; returns early, with false, when the context is done.
  bool sleepFor(Clock::duration duration) const;

 private:
  const Context* parent_ = nullptr;
  std::optional<Clock::time_point> deadline_;
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable wake_;
};

}  // namespace kelvra
