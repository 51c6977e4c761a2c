// Runs code as if the machine had one processor: the affinity that `taskset -c N` gives a
// process on Linux and `start /affinity` on Windows.
#pragma once

namespace kelvra::test {

// While it lives, the process (on Linux the calling thread, whose mask the process's own
// lookups read) may run on one processor only; the previous affinity comes back when it ends.
class OneProcessor {
 public:
  OneProcessor();
  ~OneProcessor();
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;

  // False when the system refused the change; the test then has nothing to show.
  [[nodiscard]] bool active() const { return active_; }

 private:
  bool active_ = false;
  unsigned char previous_[128] = {};  // the saved mask, in the platform's own form
};

}  // namespace kelvra::test
