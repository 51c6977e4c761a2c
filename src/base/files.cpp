// The portable half of the file operations.
#include "base/files.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace kelvra {

const ErrorIdentity errFileExists{"Файл уже существует"};

FileBuffer::FileBuffer(FileBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}

FileBuffer& FileBuffer::operator=(FileBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

FileBuffer::~FileBuffer() { release(); }

Status writeAndSync(OutputFile file, std::string_view bytes, const WriteProgress& progress) {
  std::optional<Error> failure;
  if (progress) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const std::size_t piece = std::min(writePieceSize, bytes.size() - done);
      if (auto written = file.write(bytes.substr(done, piece)); !written) {
        failure = written.error();
        break;
      }
      done += piece;
      progress(done);
    }
  } else if (auto written = file.write(bytes); !written) {
    failure = written.error();
  }
  if (!failure) {
    if (auto flushed = file.flushToDisk(); !flushed) failure = flushed.error();
  }
  auto closed = file.close();
  if (failure) return fail(*failure);
  return closed;
}

}  // namespace kelvra
