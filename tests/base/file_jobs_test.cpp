#include "base/file_jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "support/processor_affinity.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;
using test::HasError;
using test::HasMessage;
using test::IsOk;

enum class Fault { none, read, inOrder };

// A run of jobs that fail where they are told to. Every read writes its own text into the
// worker's buffer and checks at its end that the text is still there: two jobs sharing a buffer
// at once would show someone else's text (a waiting job shows it for certain).
class Jobs {
 public:
  Jobs(std::size_t count, std::map<std::size_t, Fault> faults) : faults_(std::move(faults)) {
    jobs.count = count;
    jobs.read = [this](std::size_t index, FileBuffer& buffer) -> Status {
      {
        const std::lock_guard lock(mutex_);
        started.push_back(index);
        readThreads.insert(std::this_thread::get_id());
      }
      const std::string text = "job " + std::to_string(index);
      if (auto room = buffer.reserve(text.size()); !room) return fail(room.error());
      std::memcpy(buffer.data(), text.data(), text.size());
      if (index == waiter) waitForFailureOf(waitee);
      if (index == cancelAt && cancel) {
        cancel();
        const std::lock_guard lock(mutex_);
        cancelled_ = true;
        changed_.notify_all();
      }
      // A job after the cancelling one reads on only once the cancellation has come: else the
      // other workers could read every job before the cancelling one gets to cancel.
      if (index > cancelAt && cancel) waitForCancellation();
      EXPECT_EQ(std::string_view(buffer.data(), text.size()), text) << "a buffer was shared";
      if (faultAt(index) == Fault::read) {
        const std::lock_guard lock(mutex_);
        failed_.insert(index);
        changed_.notify_all();
        return fail("read " + std::to_string(index));
      }
      return {};
    };
    jobs.inOrder = [this](std::size_t index) -> Status {
      ordered.push_back(index);
      if (faultAt(index) == Fault::inOrder) return fail("in order " + std::to_string(index));
      return {};
    };
  }

  FileJobs jobs;
  std::size_t waiter = SIZE_MAX;  // this job's read goes on only once job `waitee` has failed
  std::size_t waitee = SIZE_MAX;
  std::size_t cancelAt = SIZE_MAX;
  std::function<void()> cancel;
  std::vector<std::size_t> started;
  std::vector<std::size_t> ordered;  // only ever touched in turn, so no lock
  std::set<std::thread::id> readThreads;

 private:
  Fault faultAt(std::size_t index) const {
    const auto found = faults_.find(index);
    return found == faults_.end() ? Fault::none : found->second;
  }
  void waitForCancellation() {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, 10s, [&] { return cancelled_; }));
  }
  void waitForFailureOf(std::size_t other) {
    std::unique_lock lock(mutex_);
    const bool failed = changed_.wait_for(lock, 10s, [&] { return failed_.contains(other); });
    EXPECT_TRUE(failed) << "job " << other << " never ran beside job " << waiter;
  }

  std::map<std::size_t, Fault> faults_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool cancelled_ = false;
  std::set<std::size_t> failed_;
};

std::vector<std::size_t> upTo(std::size_t end) {
  std::vector<std::size_t> indices(end);
  std::iota(indices.begin(), indices.end(), std::size_t{0});
  return indices;
}

TEST(FileJobs, FirstFailureInIndexOrderWhateverTheWorkers) {
  struct Case {
    const char* name;
    std::size_t count;
    std::map<std::size_t, Fault> faults;
    // For more than one worker: the earlier failing job finishes only after the later one has
    // failed, as a large corrupt file does beside a missing one.
    bool laterFailsFirst;
    const char* message;  // nullptr: success
    std::size_t orderedJobs;
  };
  const Case cases[] = {
      {"every job passes, every in-order part runs once in order", 40, {}, false, nullptr, 40},
      {"no jobs", 0, {}, false, nullptr, 0},
      {"a failed read ends the run before its in-order part",
       40,
       {{3, Fault::read}},
       false,
       "read 3",
       3},
      {"a failed in-order part ends the run", 40, {{5, Fault::inOrder}}, false, "in order 5", 6},
      {"an earlier failed read wins over a later one that failed first",
       40,
       {{2, Fault::read}, {3, Fault::read}},
       true,
       "read 2",
       2},
      {"an in-order failure wins over a later failed read that came first",
       40,
       {{2, Fault::inOrder}, {3, Fault::read}},
       true,
       "in order 2",
       3},
      {"the failing job is the last one", 6, {{5, Fault::read}}, false, "read 5", 5},
  };
  for (const Case& c : cases) {
    for (const std::size_t workers : {1u, 2u, 4u, 8u}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(workers) + " workers");
      Jobs run(c.count, c.faults);
      if (c.laterFailsFirst && workers > 1) {
        run.waiter = c.faults.begin()->first;
        run.waitee = std::next(c.faults.begin())->first;
      }
      const Status outcome = runFileJobs(Context(), workers, run.jobs);
      if (c.message == nullptr) {
        EXPECT_THAT(outcome, IsOk());
      } else {
        EXPECT_THAT(outcome, HasMessage(c.message));
      }
      EXPECT_EQ(run.ordered, upTo(c.orderedJobs));
      std::vector<std::size_t> started = run.started;
      std::sort(started.begin(), started.end());
      EXPECT_TRUE(std::adjacent_find(started.begin(), started.end()) == started.end())
          << "a job was read twice";
      if (workers == 1 && c.count > 0) {
        EXPECT_EQ(run.readThreads, std::set<std::thread::id>{std::this_thread::get_id()});
        const std::size_t last = c.faults.empty() ? c.count - 1 : c.faults.begin()->first;
        EXPECT_EQ(run.started, upTo(last + 1)) << "one worker reads nothing after a failure";
      }
    }
  }
}

TEST(FileJobs, CancelledContextStartsNoFurtherJob) {
  for (const std::size_t workers : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    Context context;
    Jobs run(100, {});
    run.cancelAt = 4;
    run.cancel = [&context] { context.cancel(); };
    EXPECT_THAT(runFileJobs(context, workers, run.jobs), HasError(errCancelled));
    // Job 4 itself passed; jobs handed out before the cancellation may pass too, and the next
    // one to start fails. One worker stops exactly there.
    ASSERT_GE(run.ordered.size(), 5u);
    EXPECT_LT(run.started.size(), 100u);
    if (workers == 1) {
      EXPECT_EQ(run.ordered, upTo(5));
      EXPECT_EQ(run.started, upTo(5));
    }
  }
}

TEST(FileJobs, OneProcessorMeansOneWorkerOnTheCallingThread) {
  EXPECT_GE(usableProcessors(), 1u);
  EXPECT_LE(fileWorkers(), maxFileWorkers);
  const test::OneProcessor one;
  ASSERT_TRUE(one.active());
  EXPECT_EQ(usableProcessors(), 1u);
  EXPECT_EQ(fileWorkers(), 1u);
  Jobs run(10, {});
  EXPECT_THAT(runFileJobs(Context(), fileWorkers(), run.jobs), IsOk());
  EXPECT_EQ(run.readThreads, std::set<std::thread::id>{std::this_thread::get_id()});
}

}  // namespace
}  // namespace kelvra
