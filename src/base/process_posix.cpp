#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/files.h"
#include "base/process.h"
#include "base/system_error.h"

namespace kelvra {

Result<std::filesystem::path> executablePath() {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return fail(posixError(errno, "readlink /proc/self/exe"));
  if (static_cast<std::size_t>(n) >= buffer.size())
    return fail(posixError(ENAMETOOLONG, "readlink /proc/self/exe"));
  buffer.resize(static_cast<std::size_t>(n));
  return pathFromUtf8(buffer);
}

}  // namespace kelvra
