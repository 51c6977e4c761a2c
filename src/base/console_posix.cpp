#include <sys/ioctl.h>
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

bool stdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

Status redrawStdoutLines(std::span<const std::string> lines, std::size_t previous) {
  winsize size{};
  const std::size_t columns =
      ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col : 80;
  std::string out;
  if (previous > 0) out += "\x1b[" + std::to_string(previous) + "A";
  for (const std::string& line : lines) {
    // One column per code point, as for the Latin and Cyrillic text shown here; the last
    // column stays free so that a full line does not move the cursor on.
    std::size_t end = 0;
    std::size_t shown = 0;
    while (end < line.size() && shown < columns - 1) {
      ++end;
      while (end < line.size() && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) ++end;
      ++shown;
    }
    out += "\r" + line.substr(0, end) + "\x1b[K\n";
  }
  return writeAll(STDOUT_FILENO, out, "write stdout");
}

void attachParentConsole() {}

}  // namespace kelvra
