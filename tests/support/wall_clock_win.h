// Moves this process's Windows wall clock, for tests of what happens at a date that has not
// come yet. Only this process sees it; the machine's clock is never touched.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

namespace kelvra::test {

// While it lives, GetSystemTimeAsFileTime and GetSystemTimePreciseAsFileTime, and so whatever
// reads the wall clock through them (the C and C++ runtimes too), report the real time moved
// to start at `at`. Their entry points are overwritten with a jump and restored afterwards.
// One at a time, with no other thread reading the wall clock while it is made or undone.
class ShiftedWallClock {
 public:
  explicit ShiftedWallClock(std::chrono::sys_seconds at);
  ShiftedWallClock(const ShiftedWallClock&) = delete;
  ShiftedWallClock& operator=(const ShiftedWallClock&) = delete;
  ~ShiftedWallClock();

  // False when an entry point could not be changed; the clock is then as it was.
  [[nodiscard]] bool active() const { return active_; }

 private:
  struct Patch {
    unsigned char* entry = nullptr;
    std::array<unsigned char, 16> saved{};
  };
  void restore();

  std::array<Patch, 2> patches_{};
  bool active_ = false;
};

}  // namespace kelvra::test
