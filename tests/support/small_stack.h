// Runs work on a thread with a small, fixed stack, to show that it needs no stack that grows
// with its input. pthreads serve both builds (winpthreads under mingw passes the size on to the
// Windows thread), so there is one implementation.
#pragma once

#include <cstddef>
#include <functional>

namespace kelvra::test {

inline constexpr std::size_t smallStackBytes = 1024 * 1024;

// Returns once `work` has finished on a new thread whose stack is `stackBytes` long. A stack
// overflow there ends the test program, which is how such a fault shows.
void runOnSmallStack(const std::function<void()>& work, std::size_t stackBytes = smallStackBytes);

}  // namespace kelvra::test
