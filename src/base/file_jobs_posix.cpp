#include <sched.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/file_jobs.h"

namespace kelvra {

std::size_t usableProcessors() {
  // The affinity, not the machine's count: under `taskset` or a container's CPU set the process
  // gets fewer processors than the machine has, and more threads would only take turns.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(/*pid=*/0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  // More processors than a cpu_set_t holds, or no answer: the machine's count.
  return std::max(1u, std::thread::hardware_concurrency());
}

void placeNewWorker() {
  // Linux starts a thread on its creator's processor and, measured on a virtual machine with
  // other work on it, often left both there for the whole run of 30 ms while another allowed
  // processor was idle. A thread waking from a sleep is put on an idle processor, so each new
  // reader sleeps for a moment first.
  std::this_thread::sleep_for(std::chrono::microseconds(1));
}

}  // namespace kelvra
