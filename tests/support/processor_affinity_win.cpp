/*
 * Narrows the process to the lowest processor in its affinity mask; the destructor restores the
 * mask saved in `previous_`, provided the change succeeded.
 */
#include <cstring>

#include "base/windows_include.h"
#include "support/processor_affinity.h"

namespace kelvra::test {

OneProcessor::OneProcessor() {
  static_assert(sizeof(DWORD_PTR) <= sizeof previous_);
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  // A zero mask has no lowest bit to pick, so the object stays inactive.
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) || process == 0) return;
  std::memcpy(previous_, &process, sizeof process);
  // The lowest processor the process may use.
  const DWORD_PTR one = process & (~process + 1);
  active_ = ::SetProcessAffinityMask(::GetCurrentProcess(), one) != 0;
}

OneProcessor::~OneProcessor() {
  if (!active_) return;
  DWORD_PTR saved = 0;
  std::memcpy(&saved, previous_, sizeof saved);
  (void)::SetProcessAffinityMask(::GetCurrentProcess(), saved);
}

}  // namespace kelvra::test
