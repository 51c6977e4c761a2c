#include <time.h>

#include "clock/local_offset.h"

namespace kelvra {

int localUtcOffsetSeconds() {
  // localtime_r need not look at TZ again; tzset makes a changed zone count.
  ::tzset();
  const time_t now = ::time(nullptr);
  tm local{};
  if (::localtime_r(&now, &local) == nullptr) return 0;
  return static_cast<int>(local.tm_gmtoff);
}

}  // namespace kelvra
