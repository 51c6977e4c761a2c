#include "base/windows_include.h"
#include "clock/local_offset.h"

namespace kelvra {

namespace {

long long ticks(const FILETIME& time) {
  return static_cast<long long>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) |
                                time.dwLowDateTime);
}

}  // namespace

int localUtcOffsetSeconds() {
  // The same instant in UTC and converted by the current zone rules (daylight saving time
  // included); their difference is the offset.
  FILETIME utcFile{};
  ::GetSystemTimeAsFileTime(&utcFile);
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  FILETIME localFile{};
  if (!::FileTimeToSystemTime(&utcFile, &utc) ||
      !::SystemTimeToTzSpecificLocalTime(/*timeZone=*/nullptr, &utc, &local) ||
      !::SystemTimeToFileTime(&local, &localFile)) {
    return 0;
  }
  // FILETIME counts 100-nanosecond ticks; the milliseconds dropped by SYSTEMTIME cancel out.
  FILETIME utcRounded{};
  if (!::SystemTimeToFileTime(&utc, &utcRounded)) return 0;
  return static_cast<int>((ticks(localFile) - ticks(utcRounded)) / 10'000'000);
}

}  // namespace kelvra
