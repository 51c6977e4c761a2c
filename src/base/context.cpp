/*
 * Passes a stop request from an outer token on to the context's own source_, and keeps the earlier
 * of two deadlines, so a child never outlasts its parent. check reports both endings as errors,
 * and sleepFor waits on both at once.
 */
#include "base/context.h"

#include <mutex>

namespace kelvra {

const ErrorIdentity errCancelled{"Операция отменена"};
const ErrorIdentity errDeadline{"Время ожидания истекло"};

Context::Context(std::stop_token token) {
  // link_ is the last member and so is destroyed first; its destructor waits for a callback
  // running on another thread, so source_ is still alive whenever the callback uses it.
  link_.emplace(std::move(token), std::function<void()>([this] { source_.request_stop(); }));
}

Context::Context(const Context& parent, Clock::time_point deadline)
    : deadline_(parent.deadline_ && *parent.deadline_ < deadline ? *parent.deadline_ : deadline) {
  // Runs at once, in this constructor, when the parent is already cancelled.
  link_.emplace(parent.token(), std::function<void()>([this] { source_.request_stop(); }));
}

Status Context::check() const {
  // Tested before the deadline, so a context that is both cancelled and late reports errCancelled.
  if (cancelled()) return fail(errCancelled);
  if (deadline_ && Clock::now() >= *deadline_) return fail(errDeadline);
  return {};
}

bool Context::sleepFor(Clock::duration duration) const {
  const auto until = Clock::now() + duration;
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock lock(mutex);
  const auto end = deadline_ && *deadline_ < until ? *deadline_ : until;
  // Nothing notifies `never` and the predicate stays false, so only a stop request or `end`
  // finishes the wait.
  waitUntil(never, lock, token(), end, [] { return false; });
  return !done();
}

}  // namespace kelvra
