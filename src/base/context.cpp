#include "base/context.h"

#include <algorithm>

namespace kelvra {

const ErrorIdentity errCancelled{"Операция отменена"};
const ErrorIdentity errDeadline{"Время ожидания истекло"};

void Context::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  wake_.notify_all();
}

bool Context::done() const { return !check().has_value(); }

Status Context::check() const {
  for (const Context* c = this; c != nullptr; c = c->parent_) {
    if (c->cancelled_) return fail(errCancelled);
  }
  if (const auto d = deadline(); d && Clock::now() >= *d) return fail(errDeadline);
  return {};
}

std::optional<Context::Clock::time_point> Context::deadline() const {
  std::optional<Clock::time_point> earliest;
  for (const Context* c = this; c != nullptr; c = c->parent_) {
    if (c->deadline_ && (!earliest || *c->deadline_ < *earliest)) earliest = c->deadline_;
  }
  return earliest;
}

bool Context::sleepFor(Clock::duration duration) const {
  const auto until = Clock::now() + duration;
  // A parent's cancel does not reach this condition variable, so wait in short slices.
  constexpr auto slice = std::chrono::milliseconds(50);
  std::unique_lock lock(mutex_);
  while (!done()) {
    const auto now = Clock::now();
    if (now >= until) return true;
    wake_.wait_for(lock, std::min<Clock::duration>(until - now, slice));
  }
  return false;
}

}  // namespace kelvra
