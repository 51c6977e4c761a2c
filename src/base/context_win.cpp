#include "base/context.h"
#include "base/windows_include.h"

namespace kelvra {

namespace {

void CALLBACK ring(PTP_CALLBACK_INSTANCE, void* source, PTP_TIMER) {
  static_cast<std::stop_source*>(source)->request_stop();
}

}  // namespace

Context::Alarm::Alarm(std::stop_token token, Clock::time_point end)
    : link_(std::move(token), std::function<void()>([this] { source_.request_stop(); })) {
  PTP_TIMER timer = ::CreateThreadpoolTimer(&ring, &source_, nullptr);
  if (timer == nullptr) return;
  // A negative due time is relative, in 100-nanosecond units.
  const auto left = std::chrono::ceil<std::chrono::duration<long long, std::ratio<1, 10000000>>>(
      end - Clock::now());
  const long long due = -std::max<long long>(left.count(), 1);
  FILETIME when;
  when.dwLowDateTime = static_cast<DWORD>(static_cast<unsigned long long>(due) & 0xFFFFFFFFu);
  when.dwHighDateTime = static_cast<DWORD>(static_cast<unsigned long long>(due) >> 32);
  ::SetThreadpoolTimer(timer, &when, /*msPeriod=*/0, /*msWindowLength=*/0);
  timer_ = timer;
}

Context::Alarm::~Alarm() {
  if (timer_ == nullptr) return;
  auto* timer = static_cast<PTP_TIMER>(timer_);
  // No ring after this: a pending one is cancelled, a running one is waited for.
  ::SetThreadpoolTimer(timer, nullptr, 0, 0);
  ::WaitForThreadpoolTimerCallbacks(timer, TRUE);
  ::CloseThreadpoolTimer(timer);
}

}  // namespace kelvra
