#include "base/time.h"
#include "base/system_library_win.h"
#include "base/windows_include.h"

namespace kelvra {

namespace {

using ReadClock = void(WINAPI*)(LPFILETIME);

// The precise clock from Windows 8 on; Windows 7 has only the one that moves by ticks.
ReadClock systemClock() {
  static const ReadClock read = [] {
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    ReadClock precise = nullptr;
    if (kernel != nullptr && lookUp(kernel, "GetSystemTimePreciseAsFileTime", precise)) {
      return precise;
    }
    return &::GetSystemTimeAsFileTime;
  }();
  return read;
}

}  // namespace

TimePoint nowUtc() {
  FILETIME time{};
  systemClock()(&time);
  // 100-nanosecond ticks since 1601-01-01; the Unix epoch is 11,644,473,600 seconds later.
  const auto ticks = (static_cast<long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  constexpr long long ticksToUnixEpoch = 116444736000000000LL;
  return TimePoint(std::chrono::nanoseconds((ticks - ticksToUnixEpoch) * 100));
}

}  // namespace kelvra
