/*
 * Writes a whole string to standard output or standard error through one loop that restarts
 * interrupted calls; writeStdout returns its error and writeStderr drops it.
 */
#include <unistd.h>

#include <cerrno>

#include "base/console.h"
#include "base/system_error.h"

namespace kelvra {

namespace {

Status writeAll(int fd, std::string_view data, std::string_view name) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(posixError(errno, name));
    }
    // write may take only part of the data: if it takes 4 of 10 bytes, the next round sends the
    // other 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Status writeStdout(std::string_view utf8) { return writeAll(STDOUT_FILENO, utf8, "write stdout"); }

void writeStderr(std::string_view utf8) { (void)writeAll(STDERR_FILENO, utf8, "write stderr"); }

}  // namespace kelvra
