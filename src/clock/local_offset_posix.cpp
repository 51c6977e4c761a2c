#include <time.h>

#include <mutex>

#include "clock/local_offset.h"

namespace kelvra {

int localUtcOffsetSeconds() {
  // Devices flashed side by side ask at once. glibc's tzset frees and copies the zone name
  // under a lock of its own that the thread sanitizer cannot see, so the calls are kept apart
  // here as well.
  static std::mutex zone;
  const std::lock_guard lock(zone);
  // localtime_r need not look at TZ again; tzset makes a changed zone count.
  ::tzset();
  const time_t now = ::time(nullptr);
  tm local{};
  if (::localtime_r(&now, &local) == nullptr) return 0;
  return static_cast<int>(local.tm_gmtoff);
}

}  // namespace kelvra
