/*
 * Exercises the ways a context ends: its own cancel, a parent's cancel, a deadline of its own or
 * from above, or a thread's stop request. Contexts are built as chains from a root, and an end
 * travels down the chain but not up. The waits return false when the context ends first and true
 * when they run their course. Tests with a sleeping thread pass the outcome back through a
 * promise, so they can bound how long they wait for it.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "support/fixtures.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;
using Clock = Context::Clock;
using test::HasError;
using test::IsOk;

TEST(Context, EndsByCancelOrDeadline) {
  const Context root;
  struct Case {
    const char* name;
    Clock::time_point parentDeadline;  // max(): none
    Clock::time_point childDeadline;
    bool cancelParent;
    bool cancelChild;
    const ErrorIdentity* ends;  // nullptr: still running
  } cases[] = {
      {"fresh", Clock::time_point::max(), Clock::now() + 1h, false, false, nullptr},
      {"own deadline passed", Clock::time_point::max(), Clock::now() - 1ms, false, false,
       &errDeadline},
      {"parent's earlier deadline passed", Clock::now() - 1ms, Clock::now() + 1h, false, false,
       &errDeadline},
      {"parent cancelled", Clock::time_point::max(), Clock::now() + 1h, true, false, &errCancelled},
      {"child cancelled", Clock::time_point::max(), Clock::now() + 1h, false, true, &errCancelled},
      {"cancelled beats a passed deadline", Clock::time_point::max(), Clock::now() - 1ms, false,
       true, &errCancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context parent(root, c.parentDeadline);
    // The parent is cancelled before the child is built, so this row covers a child that starts
    // under an ended parent.
    if (c.cancelParent) parent.cancel();
    Context child(parent, c.childDeadline);
    if (c.cancelChild) child.cancel();
    if (c.ends == nullptr) {
      EXPECT_THAT(child.check(), IsOk());
      EXPECT_FALSE(child.done());
    } else {
      EXPECT_THAT(child.check(), HasError(*c.ends));
      EXPECT_TRUE(child.done());
    }
    EXPECT_FALSE(root.done()) << "nothing reaches the parent's parent";
  }
}

TEST(Context, DeadlineIsTheEarlierOfParentAndChild) {
  const Context root;
  EXPECT_FALSE(root.deadline().has_value());
  const auto soon = Clock::now() + 1s;
  const auto later = soon + 1h;
  const Context early(root, soon);
  // The child asks for an hour past soon but is held to its parent's deadline; the grandchild's
  // soon - 1ms is earlier than both and is kept.
  const Context child(early, later);
  EXPECT_EQ(child.deadline(), soon);
  const Context grandchild(child, soon - 1ms);
  EXPECT_EQ(grandchild.deadline(), soon - 1ms);
}

// The sleeping thread must wake when anything above it is cancelled: before, a parent's
// cancel reached its children only at the next 50 ms look.
TEST(Context, CancellingAParentWakesAChildsWait) {
  Context root;
  const Context child(root, Clock::now() + 1h);
  const Context grandchild(child, Clock::now() + 1h);
  std::promise<bool> slept;
  auto result = slept.get_future();
  // Declared after the promise and the contexts it uses: a jthread joins when destroyed, and
  // locals are destroyed in reverse order.
  std::jthread sleeper([&] { slept.set_value(grandchild.sleepFor(1h)); });
  root.cancel();
  // 30 s is far below the 1 h sleep and the 1 h deadlines, so only the cancel can make the result
  // ready in time.
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready) << "the wait was not woken";
  EXPECT_FALSE(result.get());
}

TEST(Context, WaitsReturnAtOnceWhenAlreadyDone) {
  Context cancelled;
  cancelled.cancel();
  EXPECT_FALSE(cancelled.sleepFor(1h));
  const Context root;
  const Context expired(root, Clock::now() - 1ms);
  EXPECT_FALSE(expired.sleepFor(1h));
  std::mutex mutex;
  std::condition_variable_any changed;
  std::unique_lock lock(mutex);
  // The predicate stays false, so only the ended context can finish these waits.
  EXPECT_FALSE(cancelled.waitFor(changed, lock, [] { return false; }));
  EXPECT_FALSE(expired.waitFor(changed, lock, [] { return false; }));
  // A short sleep that nothing interrupts runs to its end.
  EXPECT_TRUE(root.sleepFor(1ms));
}

TEST(Context, WaitEndsWhenItsConditionHolds) {
  const Context context;
  std::mutex mutex;
  std::condition_variable_any changed;
  bool ready = false;
  // ready changes under the mutex, so the change cannot slip in between the waiter's look at it
  // and its sleep.
  std::jthread setter([&] {
    std::lock_guard lock(mutex);
    ready = true;
    changed.notify_all();
  });
  std::unique_lock lock(mutex);
  EXPECT_TRUE(context.waitFor(changed, lock, [&] { return ready; }));
}

TEST(Context, AThreadsStopRequestCancelsIt) {
  std::promise<Status> ended;
  auto result = ended.get_future();
  // A jthread hands its own stop token to a callable that accepts one, which is how request_stop
  // reaches the context.
  std::jthread worker([&](std::stop_token stop) {
    const Context context(stop);
    context.sleepFor(1h);
    ended.set_value(context.check());
  });
  worker.request_stop();
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready) << "the stop request was lost";
  EXPECT_THAT(result.get(), HasError(errCancelled));
}

}  // namespace
}  // namespace kelvra
