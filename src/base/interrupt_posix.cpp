#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/interrupt.h"

namespace kelvra {

namespace {

// The handler may only do what is safe in a signal handler: one byte into a pipe, read by the
// thread that calls the callback.
int signalPipe = -1;

void onSignal(int) {
  const int saved = errno;
  const char byte = 's';
  (void)!::write(signalPipe, &byte, 1);
  errno = saved;
}

constexpr int handledSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

struct ConsoleInterrupts::State {
  int pipe[2] = {-1, -1};
  struct sigaction previous[3] = {};
  std::jthread reader;
};

ConsoleInterrupts::ConsoleInterrupts(Handler handler) : state_(std::make_unique<State>()) {
  State& s = *state_;
  if (::pipe2(s.pipe, O_CLOEXEC) != 0) return;  // without a pipe the default handling stays
  signalPipe = s.pipe[1];
  s.reader = std::jthread([read = s.pipe[0], handler = std::move(handler)] {
    int count = 0;
    for (;;) {
      char byte = 0;
      const ssize_t n = ::read(read, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == 'q') return;
      handler(++count);
    }
  });
  struct sigaction action = {};
  action.sa_handler = onSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < 3; ++i) (void)::sigaction(handledSignals[i], &action, &s.previous[i]);
}

ConsoleInterrupts::~ConsoleInterrupts() {
  State& s = *state_;
  if (s.pipe[1] < 0) return;
  for (int i = 0; i < 3; ++i) (void)::sigaction(handledSignals[i], &s.previous[i], nullptr);
  const char quit = 'q';
  while (::write(s.pipe[1], &quit, 1) < 0 && errno == EINTR) {
  }
  s.reader.join();
  signalPipe = -1;
  ::close(s.pipe[0]);
  ::close(s.pipe[1]);
}

}  // namespace kelvra
