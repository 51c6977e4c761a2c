/*
 * Pins the calling thread to the lowest processor its mask allows and keeps the old mask in
 * `previous_`, which the destructor puts back only if the pinning worked.
 */
#include <sched.h>

#include <cstring>

#include "support/processor_affinity.h"

namespace kelvra::test {

OneProcessor::OneProcessor() {
  static_assert(sizeof(cpu_set_t) <= sizeof previous_);
  cpu_set_t current;
  if (::sched_getaffinity(/*pid=*/0, sizeof current, &current) != 0) return;
  std::memcpy(previous_, &current, sizeof current);
  // A mask of {2, 3} skips 0 and 1 and pins to 2.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &current)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    active_ = ::sched_setaffinity(/*pid=*/0, sizeof one, &one) == 0;
    return;
  }
}

OneProcessor::~OneProcessor() {
  if (!active_) return;
  cpu_set_t saved;
  std::memcpy(&saved, previous_, sizeof saved);
  (void)::sched_setaffinity(/*pid=*/0, sizeof saved, &saved);
}

}  // namespace kelvra::test
