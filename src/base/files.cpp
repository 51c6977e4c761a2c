// The portable half of the file operations.
#include "base/files.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "base/crypto.h"

namespace kelvra {

const ErrorIdentity errFileExists{"Файл уже существует"};

// The source is left as a new FileBuffer would be, null with capacity 0, so the memory has one
// owner.
FileBuffer::FileBuffer(FileBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}

FileBuffer& FileBuffer::operator=(FileBuffer&& other) noexcept {
  // Without this test, moving a buffer onto itself would release the very memory it is meant to
  // keep.
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

FileBuffer::~FileBuffer() { release(); }

// Owns the file from here on. `failure` holds the first error: a failed write skips the flush, but
// the close still runs.
Status writeAndSync(OutputFile file, std::string_view bytes, const WriteProgress& progress) {
  std::optional<Error> failure;
  if (progress) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // With 70,000 bytes the pieces are 32,768, 32,768 and 4,464, and the callback receives
      // 32,768, 65,536 and 70,000. Empty input makes no write and no callback here, yet is still
      // flushed and closed.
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
  // Closed before `failure` is looked at, so no path skips it; a close error is returned only when
  // nothing failed earlier, since it would otherwise hide the first cause.
  auto closed = file.close();
  if (failure) return fail(*failure);
  return closed;
}

Status OutputFile::seekToStart() { return seekTo(0); }

namespace {

// Takes the room a longer content needs before any of it is written: the write over the old
// content would otherwise stop where the volume has no room left, at the end of the file's last
// cluster, and leave the new content without its last line. Blanks, not zeros, fill the room,
// so that until the new content arrives the file ends in white space rather than a binary tail.
// A volume that has no room gets the file cut back to its old length: nothing has changed.
Status extendWithBlanks(OutputFile& file, std::uint64_t length, std::uint64_t newLength) {
  if (auto moved = file.seekTo(length); !moved) return moved;
  Status grown = file.write(std::string(static_cast<std::size_t>(newLength - length), ' '));
  if (grown) grown = file.flushToDisk();
  if (!grown) {
    if (auto cut = file.truncate(length); cut) (void)file.flushToDisk();
  }
  return grown;
}

}  // namespace

Status rewriteInPlace(OutputFile file, std::string_view bytes, const RewriteStop* stop) {
  auto length = file.size();
  if (!length) return fail(length.error());
  if (bytes.size() > *length) {
    if (auto grown = extendWithBlanks(file, *length, bytes.size()); !grown) return grown;
  }
  if (auto rewound = file.seekToStart(); !rewound) return rewound;
  // A shorter content is written padded with blanks to the old length: until the file is cut,
  // what follows the new content is an empty line, not the tail of an old one that could be
  // read as a key.
  std::string padded;
  std::string_view write = bytes;
  if (*length > bytes.size()) {
    padded.reserve(static_cast<std::size_t>(*length));
    padded.assign(bytes);
    padded.append(static_cast<std::size_t>(*length) - bytes.size(), ' ');
    write = padded;
  }
  if (stop != nullptr && stop->afterBytes < write.size()) {
    // Whatever had arrived when the interruption came is all there is.
    (void)file.write(write.substr(0, static_cast<std::size_t>(stop->afterBytes)));
    return file.close();
  }
  if (auto written = file.write(write); !written) return written;
  if (write.size() > bytes.size()) {
    // The new content is on the disk before the file is cut: cutting first would leave a file
    // without its last lines if the write never came.
    if (auto flushed = file.flushToDisk(); !flushed) return flushed;
    if (stop != nullptr && stop->beforeTruncation) return file.close();
    if (auto cut = file.truncate(bytes.size()); !cut) return cut;
  }
  return writeAndSync(std::move(file), {});
}

namespace {

// 64 random bits make a collision all but impossible; the few tries cover a name that someone
// placed there on purpose, or a file left behind by a run that drew the same digits.
constexpr int uniqueNameTries = 8;

// Each call draws new digits, so a retry tries another name: prefix "a-" and suffix ".tmp" give
// "a-", 16 digits and ".tmp". It does not look at the disk; the caller's exclusive creation
// decides whether the name is free.
Result<std::filesystem::path> uniqueName(const std::filesystem::path& folder,
                                         std::string_view prefix, std::string_view suffix) {
  auto random = randomSuffix();
  if (!random) return fail(random.error());
  std::string name(prefix);
  name += *random;
  name += suffix;
  return folder / pathFromUtf8(name);
}

}  // namespace

Result<NamedFile> createUniqueFile(const std::filesystem::path& folder, std::string_view prefix,
                                   std::string_view suffix) {
  // Needs no end condition: each round returns or meets a taken name, and the eighth round returns
  // in any case.
  for (int i = 1;; ++i) {
    auto named = uniqueName(folder, prefix, suffix);
    if (!named) return fail(named.error());
    std::filesystem::path path = std::move(*named);
    auto file = OutputFile::createNew(path);
    if (file) return NamedFile{std::move(*file), std::move(path)};
    // Only a taken name is worth another try; a different error, such as a missing folder, is
    // returned at once. After the eighth collision the caller gets that errFileExists error.
    if (!is(file.error(), errFileExists) || i == uniqueNameTries) return fail(file.error());
  }
}

Result<std::filesystem::path> createUniqueDirectory(const std::filesystem::path& parent,
                                                    std::string_view prefix) {
  for (int i = 1;; ++i) {
    auto named = uniqueName(parent, prefix, {});
    if (!named) return fail(named.error());
    std::filesystem::path path = std::move(*named);
    // Fails when anything is at the path, so success means the folder is new, and an existing one
    // is never handed out as unique.
    auto made = createPrivateDirectory(path);
    if (made) return path;
    if (!is(made.error(), errFileExists) || i == uniqueNameTries) return fail(made.error());
  }
}

}  // namespace kelvra
