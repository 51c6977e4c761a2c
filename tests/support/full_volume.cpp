#include "support/full_volume.h"

#include <string>

#include "base/files.h"

namespace kelvra::test {

Status fillVolume(const std::filesystem::path& path) {
  auto file = OutputFile::createNew(path);
  if (!file) return fail(file.error());
  // A write fills what is left and the next one is refused; each is one page, so the last bytes
  // of room are taken too.
  const std::string page(4096, 'F');
  for (;;) {
    auto written = file->write(page);
    if (!written) {
      if (isVolumeFull(written.error())) return file->close();
      return fail(written.error());
    }
  }
}

}  // namespace kelvra::test
