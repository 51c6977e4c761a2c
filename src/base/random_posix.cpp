#include <sys/random.h>

#include <cerrno>

#include "base/crypto.h"
#include "base/system_error.h"

namespace kelvra {

// Straight from the kernel, so that a failing source is an error to report: libsodium's own
// random calls end the process instead.
Status randomBytes(void* buffer, std::size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t got = ::getrandom(out, size, /*flags=*/0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(wrap(std::string(textNoRandom), posixError(errno, "getrandom")));
    }
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace kelvra
