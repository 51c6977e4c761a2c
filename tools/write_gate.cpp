// Loaded with LD_PRELOAD into a program under test (a Wine process included), it plays a
// removable disk that stalls in the middle of an image: while the file named by
// KELVRA_WRITE_GATE exists, a write to a file called UPDATE.BIN that already holds at least
// KELVRA_WRITE_GATE_AFTER bytes (65,536 when unset) waits; removing the file lets it go on.
// A test can so look at the window while an image is being written, however fast the disk.
// Without KELVRA_WRITE_GATE every write passes straight through.
#include <dlfcn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

bool holdsEnough(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  const char* slash = std::strrchr(target, '/');
  if (::strcasecmp(slash != nullptr ? slash + 1 : target, "UPDATE.BIN") != 0) return false;
  const char* after = std::getenv("KELVRA_WRITE_GATE_AFTER");
  const long long threshold = after != nullptr && *after != '\0' ? std::atoll(after) : 65536;
  struct stat st = {};
  return ::fstat(fd, &st) == 0 && st.st_size >= threshold;
}

void waitAtGate(int fd) {
  const char* gate = std::getenv("KELVRA_WRITE_GATE");
  if (gate == nullptr || *gate == '\0') return;
  const int saved = errno;
  const timespec tick = {0, 10'000'000};
  while (::access(gate, F_OK) == 0 && holdsEnough(fd)) ::nanosleep(&tick, nullptr);
  errno = saved;
}

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  static const auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
  waitAtGate(fd);
  return next(fd, data, size);
}

extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  static const auto next = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  waitAtGate(fd);
  return next(fd, data, size, offset);
}

extern "C" ssize_t writev(int fd, const iovec* parts, int count) {
  static const auto next = real<ssize_t (*)(int, const iovec*, int)>("writev");
  waitAtGate(fd);
  return next(fd, parts, count);
}
