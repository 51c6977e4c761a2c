// A blocking call that nothing can interrupt (name resolution), bounded by a context.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/context.h"
#include "base/error.h"

namespace kelvra {

// Runs `call` on a helper thread and waits for it only while the context lives. A call that
// outlives the context finishes on its own; its late result is dropped with the shared state
// the helper thread still holds.
template <typename T>
[[nodiscard]] Result<T> callBounded(const Context& context, std::function<Result<T>()> call) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<Result<T>> result;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, call = std::move(call)] {
    Result<T> result = call();
    {
      std::lock_guard lock(shared->mutex);
      shared->result.emplace(std::move(result));
    }
    shared->finished.notify_all();
  }).detach();
  // The context has no way to wake this wait, so it is watched in short slices.
  constexpr auto slice = std::chrono::milliseconds(50);
  std::unique_lock lock(shared->mutex);
  while (!shared->result) {
    if (auto s = context.check(); !s) return fail(s.error());
    shared->finished.wait_for(lock, slice);
  }
  return std::move(*shared->result);
}

}  // namespace kelvra
