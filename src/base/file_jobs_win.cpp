#include <algorithm>
#include <bit>
#include <cstdint>
#include <thread>

#include "base/file_jobs.h"
#include "base/windows_include.h"

namespace kelvra {

std::size_t usableProcessors() {
  // The process's affinity (`start /affinity 1` gives 1), not the machine's count.
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<std::size_t>(std::popcount(static_cast<std::uintptr_t>(process)));
  }
  // Spread over several processor groups the mask says nothing: the machine's count.
  return std::max(1u, std::thread::hardware_concurrency());
}

// Windows places a new thread on an idle processor itself, and a sleep here would last a whole
// timer tick.
void placeNewWorker() {}

}  // namespace kelvra
