/*
 * Reads the system clock and converts it to TimePoint's nanoseconds.
 */
#include "base/time.h"

namespace kelvra {

TimePoint nowUtc() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace kelvra
