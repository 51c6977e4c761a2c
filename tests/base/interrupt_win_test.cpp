#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <semaphore>
#include <thread>

#include "base/interrupt.h"
#include "base/windows_include.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;

// A console event as the system delivers it: a thread of the process started at CtrlRoutine,
// which calls the registered handlers.
HANDLE deliverConsoleEvent(DWORD event) {
  const HMODULE kernelbase = ::GetModuleHandleW(L"kernelbase.dll");
  const FARPROC routine =
      kernelbase == nullptr ? nullptr : ::GetProcAddress(kernelbase, "CtrlRoutine");
  if (routine == nullptr) return nullptr;
  return ::CreateThread(/*security=*/nullptr, /*stackSize=*/0,
                        reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(routine)),
                        reinterpret_cast<void*>(static_cast<DWORD_PTR>(event)), /*flags=*/0,
                        /*threadId=*/nullptr);
}

// The console is closed while the command runs: its handler stops the work as Ctrl+C would and
// holds the process until the work has ended, which the end of the interrupts says. That end
// comes while the handler is still under way, and must neither wait for it nor leave it to
// run on into a destroyed callback: the handler returns at once, not at its limit of 4.5 s.
TEST(ConsoleInterrupts, AClosedConsoleIsHeldUntilTheWorkHasEnded) {
  std::binary_semaphore stopped(0);
  std::atomic<int> count{0};
  auto interrupts = std::make_unique<ConsoleInterrupts>([&](int n) {
    count = n;
    stopped.release();
  });
  const HANDLE delivery = deliverConsoleEvent(CTRL_CLOSE_EVENT);
  ASSERT_NE(delivery, nullptr) << ::GetLastError();
  ASSERT_TRUE(stopped.try_acquire_for(20s)) << "the work was not told to stop";
  EXPECT_EQ(count, 1);
  std::jthread ending([&] { interrupts.reset(); });  // the work has ended
  EXPECT_EQ(::WaitForSingleObject(delivery, /*milliseconds=*/2500), WAIT_OBJECT_0)
      << "the handler still waits";
  ending.join();
  EXPECT_EQ(::WaitForSingleObject(delivery, /*milliseconds=*/5000), WAIT_OBJECT_0);
  (void)::CloseHandle(delivery);
}

}  // namespace
}  // namespace kelvra
