// Every file and network body is read through these, with an explicit limit.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvra {

class FileBuffer;

extern const ErrorIdentity errFileTooLarge;  // "Файл превышает допустимый размер"

// Fills the buffer with up to `size` bytes; 0 means the end of the stream.
using ByteSource = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;

// Reads until the end or until limit + 1 bytes have arrived; exactly `limit` bytes is fine.
[[nodiscard]] Result<std::string> readLimited(const ByteSource& source, std::size_t limit);

// The same into `buffer`, whose contents are replaced and whose storage is kept: a buffer used
// for one file after another of about the same length is allocated once. `expected` is the
// likely length (a file's size): room for it and the one byte that shows the end is made at
// once, without filling it first, and more only when more arrives. On failure the buffer is
// left empty.
[[nodiscard]] Status readLimitedInto(const ByteSource& source, std::size_t limit,
                                     std::size_t expected, std::string& buffer);

[[nodiscard]] Result<std::string> readSmallFile(const std::filesystem::path& path,
                                                std::size_t limit);
// readSmallFile into a buffer kept across files, which gets room for limit + 1 bytes once and
// is neither cleared nor copied after: the bytes read, valid until the buffer's next use.
[[nodiscard]] Result<std::string_view> readSmallFileInto(const std::filesystem::path& path,
                                                         std::size_t limit, FileBuffer& buffer);

}  // namespace kelvra
