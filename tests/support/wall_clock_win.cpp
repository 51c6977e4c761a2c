/*
 * Makes the process see another wall-clock time by overwriting the entries of two kernel32
 * functions with a jump to shiftedTime. The constructor finds the kernel's clock in ntdll, works
 * out the shift from it once, then saves and patches the entries; shiftedTime adds that shift to
 * the running clock, so time goes on from the chosen moment. restore() puts the saved bytes back,
 * on destruction or when a patch fails.
 */
#include "support/wall_clock_win.h"

#include <cstring>

#include "base/windows_include.h"

namespace kelvra::test {

namespace {

using QuerySystemTime = LONG(NTAPI*)(LARGE_INTEGER*);

QuerySystemTime querySystemTime = nullptr;  // the kernel's clock, which the patches call
long long shiftTicks = 0;                   // 100-nanosecond ticks added to it

void WINAPI shiftedTime(FILETIME* time) {
  LARGE_INTEGER now{};
  // Goes to ntdll, which is not patched, so the call does not come back here.
  querySystemTime(&now);
  const auto ticks = static_cast<unsigned long long>(now.QuadPart + shiftTicks);
  time->dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  time->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

// The jump from a function's entry to shiftedTime: absolute through the following 8 bytes on
// x64, relative on x86.
std::size_t jumpTo(unsigned char* entry, unsigned char* code) {
  const auto target = reinterpret_cast<std::uintptr_t>(&shiftedTime);
#ifdef _WIN64
  const unsigned char jump[6] = {0xFF, 0x25, 0, 0, 0, 0};
  std::memcpy(code, jump, sizeof jump);
  std::memcpy(code + sizeof jump, &target, sizeof target);
  (void)entry;
  return sizeof jump + sizeof target;
#else
  // A relative jump counts from the end of its own 5 bytes: entry 0x1000 and target 0x3000 give
  // 0x1FFB.
  const auto offset = static_cast<std::int32_t>(target - reinterpret_cast<std::uintptr_t>(entry + 5));
  code[0] = 0xE9;
  std::memcpy(code + 1, &offset, sizeof offset);
  return 5;
#endif
}

bool write(unsigned char* at, const unsigned char* bytes, std::size_t size) {
  DWORD was = 0;
  if (!::VirtualProtect(at, size, PAGE_EXECUTE_READWRITE, &was)) return false;
  std::memcpy(at, bytes, size);
  ::VirtualProtect(at, size, was, &was);
  ::FlushInstructionCache(::GetCurrentProcess(), at, size);
  return true;
}

}  // namespace

ShiftedWallClock::ShiftedWallClock(std::chrono::sys_seconds at) {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (ntdll == nullptr || kernel == nullptr) return;
  querySystemTime = reinterpret_cast<QuerySystemTime>(
      reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtQuerySystemTime")));
  if (querySystemTime == nullptr) return;
  LARGE_INTEGER now{};
  querySystemTime(&now);
  constexpr long long ticksToUnixEpoch = 116444736000000000LL;
  // For a start at Unix second 1767236400 the sum before the subtraction is 134117100000000000
  // ticks since 1601; taking off the present reading leaves the shift.
  shiftTicks = at.time_since_epoch().count() * 10000000LL + ticksToUnixEpoch - now.QuadPart;

  const char* names[] = {"GetSystemTimeAsFileTime", "GetSystemTimePreciseAsFileTime"};
  for (std::size_t i = 0; i < patches_.size(); ++i) {
    auto* entry = reinterpret_cast<unsigned char*>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, names[i])));
    if (entry == nullptr) continue;  // Windows 7 has no precise clock
    Patch& patch = patches_[i];
    // Saved before the jump goes in; 16 bytes cover the 14 of the x64 jump and the 5 of the x86
    // one.
    std::memcpy(patch.saved.data(), entry, patch.saved.size());
    unsigned char code[16];
    const std::size_t size = jumpTo(entry, code);
    if (!write(entry, code, size)) {
      restore();
      return;
    }
    // Set only after a successful write, so restore() leaves alone an entry that was never
    // changed.
    patch.entry = entry;
  }
  active_ = patches_[0].entry != nullptr;
}

ShiftedWallClock::~ShiftedWallClock() { restore(); }

void ShiftedWallClock::restore() {
  for (Patch& patch : patches_) {
    if (patch.entry != nullptr) write(patch.entry, patch.saved.data(), patch.saved.size());
    patch.entry = nullptr;
  }
  active_ = false;
}

}  // namespace kelvra::test
