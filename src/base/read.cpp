#include "base/read.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "base/files.h"

namespace kelvra {

const ErrorIdentity errFileTooLarge{"Файл превышает допустимый размер"};

namespace {

// Where the length is unknown, the first room made and the least the buffer grows by.
constexpr std::size_t unknownLengthRoom = 64 * 1024;

}  // namespace

Status readLimitedInto(const ByteSource& source, std::size_t limit, std::size_t expected,
                       std::string& buffer) {
  buffer.clear();
  // One byte beyond the limit is enough to know the stream is too long, and one beyond the
  // expected length shows its end without growing the buffer.
  std::size_t room = std::min(limit, expected) + 1;
  std::optional<Error> failure;
  bool ended = false;
  for (;;) {
    const std::size_t kept = buffer.size();
    // The bytes land in the string's own storage: nothing is zero-filled first or copied after.
    // GCC 12 passes the grown capacity rather than `room` as the size, so `room` is the end.
    buffer.resize_and_overwrite(room, [&](char* data, std::size_t size) {
      const std::size_t end = std::min(size, room);
      std::size_t filled = kept;
      while (filled < end) {
        auto got = source(data + filled, end - filled);
        if (!got) {
          failure = std::move(got.error());
          break;
        }
        if (*got == 0) {
          ended = true;
          break;
        }
        filled += std::min(*got, end - filled);
      }
      return filled;
    });
    if (failure) {
      buffer.clear();
      return fail(std::move(*failure));
    }
    if (ended) return {};
    if (buffer.size() > limit) {
      buffer.clear();
      return fail(errFileTooLarge);
    }
    // More than expected (a stream of unknown length, or a file that grew while it was read).
    room = std::min(limit, std::max(2 * room, unknownLengthRoom)) + 1;
  }
}

Result<std::string> readLimited(const ByteSource& source, std::size_t limit) {
  std::string data;
  if (auto read = readLimitedInto(source, limit, unknownLengthRoom - 1, data); !read) {
    return fail(read.error());
  }
  return data;
}

Result<std::string> readSmallFile(const std::filesystem::path& path, std::size_t limit) {
  auto file = InputFile::open(path);
  if (!file) return fail(file.error());
  auto size = file->size();
  if (!size) return fail(size.error());
  const std::size_t expected = static_cast<std::size_t>(
      std::min<std::uint64_t>(*size, std::numeric_limits<std::size_t>::max() - 1));
  std::string data;
  if (auto read = readLimitedInto(file->source(), limit, expected, data); !read) {
    return fail(read.error());
  }
  return data;
}

Result<std::string_view> readSmallFileInto(const std::filesystem::path& path, std::size_t limit,
                                           FileBuffer& buffer) {
  auto file = InputFile::open(path);
  if (!file) return fail(file.error());
  if (auto room = buffer.reserve(limit + 1); !room) return fail(room.error());
  char* data = buffer.data();
  std::size_t filled = 0;
  while (filled <= limit) {
    auto got = file->read(data + filled, limit + 1 - filled);
    if (!got) return fail(got.error());
    if (*got == 0) return std::string_view(data, filled);
    filled += *got;
  }
  return fail(errFileTooLarge);
}

}  // namespace kelvra
