#include "base/file_jobs.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kelvra {

std::size_t fileWorkers() { return std::min(usableProcessors(), maxFileWorkers); }

namespace {

// What the workers share. Jobs are handed out in index order, so when job k is at its turn
// every lower job has been handed out. A job's in-order part runs at its turn on the thread that
// finished the job before it (or its own, if that came later), which carries on through every
// job already read; the others read on meanwhile.
class JobQueue {
 public:
  JobQueue(const Context& context, const FileJobs& jobs)
      : context_(context), jobs_(jobs), handOutBelow_(jobs.count), reads_(jobs.count) {}

  void work() {
    FileBuffer buffer;
    for (;;) {
      std::size_t index = 0;
      {
        const std::lock_guard lock(mutex_);
        if (next_ >= handOutBelow_) return;
        index = next_++;
      }
      Status result = context_.check();
      if (result) result = jobs_.read(index, buffer);

      std::unique_lock lock(mutex_);
      // A failed job ends the run at its turn at the latest; later jobs cannot change that.
      if (!result) handOutBelow_ = std::min(handOutBelow_, index + 1);
      reads_[index] = std::move(result);
      if (failure_) return;
      if (turn_ != index) continue;  // the worker of an earlier job will come to this one
      do {
        const std::size_t at = turn_;
        Status done = std::move(*reads_[at]);
        if (done && jobs_.inOrder) {
          // Unlocked, so that the others read on; nobody else runs inOrder until the turn moves.
          lock.unlock();
          done = jobs_.inOrder(at);
          lock.lock();
        }
        if (!done) {
          failure_ = done.error();
          handOutBelow_ = 0;
          return;
        }
        ++turn_;
      } while (turn_ < reads_.size() && reads_[turn_]);
    }
  }

  [[nodiscard]] Status outcome() const {
    if (failure_) return fail(*failure_);
    return {};
  }

 private:
  const Context& context_;
  const FileJobs& jobs_;
  std::mutex mutex_;
  std::size_t next_ = 0;                      // the next job to hand out
  std::size_t handOutBelow_;                  // no job at or above this is handed out
  std::size_t turn_ = 0;                      // the job whose inOrder part runs next
  std::vector<std::optional<Status>> reads_;  // each job's read, until its turn
  std::optional<Error> failure_;
};

}  // namespace

Status runFileJobs(const Context& context, std::size_t workers, const FileJobs& jobs) {
  workers = std::min(workers, jobs.count);
  if (workers <= 1) {
    FileBuffer buffer;  // one for every file, as the loop always had
    for (std::size_t index = 0; index < jobs.count; ++index) {
      if (auto live = context.check(); !live) return live;
      if (auto read = jobs.read(index, buffer); !read) return read;
      if (!jobs.inOrder) continue;
      if (auto done = jobs.inOrder(index); !done) return done;
    }
    return {};
  }
  JobQueue queue(context, jobs);
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(workers - 1);
    for (std::size_t i = 1; i < workers; ++i) {
      helpers.emplace_back([&queue] {
        placeNewWorker();
        queue.work();
      });
    }
    queue.work();
  }  // joined here
  return queue.outcome();
}

}  // namespace kelvra
