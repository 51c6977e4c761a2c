/*
 * Implements the process functions with Linux facilities: the /proc/self/exe link, posix_spawn and
 * process descriptors. System failures come back as errors carrying the code and the call
 * concerned, while a process that is already gone is an ordinary result.
 */
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/system_error.h"

extern char** environ;

namespace kelvra {

Result<std::filesystem::path> executablePath() {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return fail(posixError(errno, "readlink /proc/self/exe"));
  // readlink cuts a long path short without an error and adds no terminator, so a completely
  // filled buffer cannot be trusted to hold it all; 4095 bytes is the longest path accepted.
  if (static_cast<std::size_t>(n) >= buffer.size())
    return fail(posixError(ENAMETOOLONG, "readlink /proc/self/exe"));
  buffer.resize(static_cast<std::size_t>(n));
  return pathFromUtf8(buffer);
}

ProcessId currentProcessId() { return static_cast<ProcessId>(::getpid()); }

Status startProgram(const std::filesystem::path& program, std::span<const std::string> args) {
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program.native());
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv wants writable pointers, hence the copies. They are taken only once owned is complete,
  // because a growing vector could move its strings.
  for (std::string& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  // The child is not waited for; it is adopted by the system once this process ends.
  if (const int code = ::posix_spawn(&child, program.c_str(), /*fileActions=*/nullptr,
                                     /*attributes=*/nullptr, argv.data(), environ);
      code != 0) {
    // posix_spawn returns its error code, so errno is not consulted.
    return fail(posixError(code, "start " + pathToUtf8(program)));
  }
  return {};
}

Result<ProcessEnd> waitForProcessEnd(ProcessId id, std::chrono::milliseconds limit) {
  // Checked before the cast to pid_t, which could otherwise turn a large id into that of an
  // unrelated process.
  if (id <= 0 || id > std::numeric_limits<pid_t>::max()) return ProcessEnd::absent;
  // A process descriptor turns readable when the process ends, whoever its parent is.
  const auto descriptor = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(id), 0));
  if (descriptor < 0) {
    if (errno == ESRCH) return ProcessEnd::absent;
    return fail(posixError(errno, "pidfd_open " + std::to_string(id)));
  }
  pollfd waiting{descriptor, POLLIN, 0};
  // poll treats a negative timeout as endless, so a negative limit becomes 0, an immediate check.
  const auto ms =
      static_cast<int>(std::clamp<std::int64_t>(limit.count(), 0, std::numeric_limits<int>::max()));
  int ready = 0;
  do {
    ready = ::poll(&waiting, 1, ms);
  } while (ready < 0 && errno == EINTR);
  ::close(descriptor);
  return ready == 1 ? ProcessEnd::ended : ProcessEnd::stillRunning;
}

}  // namespace kelvra
