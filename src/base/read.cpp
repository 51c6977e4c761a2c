#include "base/read.h"

#include <algorithm>

#include "base/files.h"

namespace kelvra {

const ErrorIdentity errFileTooLarge{"Файл превышает допустимый размер"};

Result<std::string> readLimited(const ByteSource& source, std::size_t limit) {
  std::string data;
  constexpr std::size_t chunk = 64 * 1024;
  // One byte beyond the limit is enough to know the stream is too long.
  while (data.size() <= limit) {
    const std::size_t want = std::min(chunk, limit + 1 - data.size());
    const std::size_t old = data.size();
    data.resize(old + want);
    auto got = source(data.data() + old, want);
    if (!got) return fail(got.error());
    data.resize(old + *got);
    if (*got == 0) return data;
  }
  return fail(errFileTooLarge);
}

Result<std::string> readSmallFile(const std::filesystem::path& path, std::size_t limit) {
  auto file = InputFile::open(path);
  if (!file) return fail(file.error());
  return readLimited(file->source(), limit);
}

}  // namespace kelvra
