// From January 2038 the x86 runtime's wall clock, which counts 32-bit seconds, reads 1901 and
// its timed waits never end: the program's clock and waits must not go through it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/context.h"
#include "base/time.h"
#include "base/windows_include.h"
#include "support/wall_clock_win.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;
using Clock = Context::Clock;

TEST(WallClockIn2038, TheClockReadsTheDateAndWaitsEndOnTime) {
  struct Case {
    const char* name;
    std::function<bool()> holds;
  } cases[] = {
      {"the clock reads 2038", [] { return yearWithin(nowUtc(), 2038, 2038); }},
      {"a sleep ends after its time",
       [] {
         const Context root;
         const auto start = Clock::now();
         return root.sleepFor(200ms) && Clock::now() - start >= 200ms;
       }},
      {"a wait ends at the context's deadline",
       [] {
         const Context root;
         const Context child(root, Clock::now() + 200ms);
         std::mutex mutex;
         std::condition_variable_any changed;
         std::unique_lock lock(mutex);
         const bool ready = child.waitFor(changed, lock, [] { return false; });
         return !ready && Clock::now() >= *child.deadline() && is(child.check().error(), errDeadline);
       }},
      {"a wait with a deadline ends when its condition holds",
       [] {
         const Context root;
         const Context child(root, Clock::now() + 1h);
         std::mutex mutex;
         std::condition_variable_any changed;
         bool set = false;
         std::jthread setter([&] {
           std::this_thread::sleep_for(100ms);
           const std::lock_guard guard(mutex);
           set = true;
           changed.notify_all();
         });
         std::unique_lock lock(mutex);
         return child.waitFor(changed, lock, [&] { return set; });
       }},
  };
  const test::ShiftedWallClock shifted(
      std::chrono::sys_days(std::chrono::year(2038) / std::chrono::January / 20));
  ASSERT_TRUE(shifted.active());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A wait that never ends is the fault: each case runs on a thread that is waited for with
    // the system's own relative wait. A thread that hangs is left behind with what it uses.
    struct Run {
      std::function<bool()> holds;
      std::atomic<bool> result{false};
      HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    };
    auto run = std::make_shared<Run>();
    run->holds = c.holds;
    ASSERT_NE(run->done, nullptr);
    std::thread worker([run] {
      run->result = run->holds();
      ::SetEvent(run->done);
    });
    if (::WaitForSingleObject(run->done, 10000) == WAIT_OBJECT_0) {
      worker.join();
      EXPECT_TRUE(run->result);
    } else {
      ADD_FAILURE() << "still waiting after 10 s";
      worker.detach();
    }
  }
}

}  // namespace
}  // namespace kelvra
