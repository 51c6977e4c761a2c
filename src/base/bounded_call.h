// A blocking call that nothing can interrupt (a host-name lookup), bounded by a context.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"

namespace kelvra {

// Runs `work` on a thread of its own and waits for it while the context lives; a context that
// ends first returns its error, and the work finishes on its own. Threads stay bounded: at most
// one runs per `key` (a host name), so a lookup that hangs is waited for, not started again,
// and every thread is joined at the latest when the process ends in order.
[[nodiscard]] Status runBounded(const Context& context, const std::string& key,
                                std::function<void()> work);

template <typename T>
[[nodiscard]] Result<T> callBounded(const Context& context, const std::string& key,
                                    std::function<Result<T>()> call) {
  // Shared with the thread, which may finish after the caller has given up.
  auto result = std::make_shared<std::optional<Result<T>>>();
  auto done =
      runBounded(context, key, [result, call = std::move(call)] { result->emplace(call()); });
  if (!done) return fail(done.error());
  return std::move(**result);
}

}  // namespace kelvra
