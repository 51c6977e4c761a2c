#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/files.h"
#include "support/full_volume.h"

namespace kelvra::test {

bool mountSmallVolume(const std::filesystem::path& folder, unsigned kib) {
  if (::unshare(CLONE_NEWNS) != 0) return false;
  // Mounts made from here on must not travel back to the host's namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const std::string options = "size=" + std::to_string(kib) + "k,mode=0755";
  return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// Tried in a child of its own, whose namespace goes with it.
bool smallVolumesAvailable() {
  auto folder = temporaryFolder();
  if (!folder) return false;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) ::_exit(mountSmallVolume(*folder, 64) ? 0 : 1);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kelvra::test
