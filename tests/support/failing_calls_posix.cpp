#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <iterator>
#include <vector>

#include "support/failing_calls.h"

namespace kelvra::test {

namespace {

unsigned systemCallNumber(FileCall call) {
  switch (call) {
    case FileCall::write:
      return SYS_write;
    case FileCall::flush:
      return SYS_fsync;
    case FileCall::close:
      return SYS_close;
  }
  return SYS_write;
}

}  // namespace

// A seccomp filter: the kernel answers the listed calls with the error instead of running them,
// on the one descriptor the next open() returns (the lowest free one, in a child that starts no
// threads). Other descriptors are spared: the sanitizers' own pipes must keep working.
bool failFileCalls(const std::vector<CallFailure>& failures) {
  const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (next < 0 || ::close(next) != 0) return false;
  std::vector<sock_filter> program{
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),  // low half of fd
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(next), 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  for (const CallFailure& f : failures) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, systemCallNumber(f.call), 0, 1));
    program.push_back(BPF_STMT(
        BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(f.error) & SECCOMP_RET_DATA)));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  // Without new privileges an unprivileged process may install a filter.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

bool failRandomSource(int error) {
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
      BPF_STMT(BPF_RET | BPF_K,
               SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

bool limitFileSize(unsigned long long bytes) {
  // Without this the write past the limit would end the process instead of failing.
  if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) return false;
  const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// Tried in a child of its own, which is all the filter ever touches.
bool fileCallFailuresAvailable() {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) ::_exit(failFileCalls({}) ? 0 : 1);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kelvra::test
