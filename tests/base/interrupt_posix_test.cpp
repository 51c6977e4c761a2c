#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/context.h"
#include "base/interrupt.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;

// The interrupts a handler was called with, waited for with a deadline.
class Calls {
 public:
  void add(int count) {
    {
      const std::lock_guard lock(mu_);
      counts_.push_back(count);
    }
    changed_.notify_all();
  }
  std::vector<int> waitFor(std::size_t n) {
    std::unique_lock lock(mu_);
    const Context limit(Context{}, Context::Clock::now() + 10s);
    (void)limit.waitFor(changed_, lock, [&] { return counts_.size() >= n; });
    return counts_;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any changed_;
  std::vector<int> counts_;
};

TEST(ConsoleInterrupts, EachStopSignalIsCountedInsteadOfEndingTheProcess) {
  Calls calls;
  {
    const ConsoleInterrupts interrupts([&](int count) { calls.add(count); });
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_EQ(calls.waitFor(1), (std::vector<int>{1}));
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_EQ(::raise(SIGHUP), 0);
    EXPECT_EQ(calls.waitFor(3), (std::vector<int>{1, 2, 3}));
  }
  // Afterwards the previous handling is back: an ignored signal stays ignored.
  struct sigaction previous = {};
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGINT, &ignore, &previous), 0);
  EXPECT_EQ(previous.sa_handler, SIG_DFL);
  ASSERT_EQ(::sigaction(SIGINT, &previous, nullptr), 0);
}

}  // namespace
}  // namespace kelvra
