// Every file and network body is read through these, with an explicit limit.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "base/error.h"

namespace kelvra {

extern const ErrorIdentity errFileTooLarge;  // "Файл превышает допустимый размер"

// Fills the buffer with up to `size` bytes; 0 means the end of the stream.
using ByteSource = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;

// Reads until the end or until limit + 1 bytes have arrived; exactly `limit` bytes is fine.
[[nodiscard]] Result<std::string> readLimited(const ByteSource& source, std::size_t limit);

[[nodiscard]] Result<std::string> readSmallFile(const std::filesystem::path& path,
                                                std::size_t limit);

}  // namespace kelvra
