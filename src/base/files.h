// File operations with exact semantics; one implementation per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/read.h"

namespace kelvra {

// Paths are built from UTF-8 through u8string: the narrow constructor would use the ANSI
// code page on Windows and break Cyrillic folder names.
[[nodiscard]] std::filesystem::path pathFromUtf8(std::string_view utf8);
[[nodiscard]] std::string pathToUtf8(const std::filesystem::path& path);

// What every open file has: the system's handle, its name for error texts, and reading from
// the current position. Move-only; destruction closes the file and ignores a close error
// (nothing written is at stake there, or the way out has already failed).
class OpenFile {
 public:
  OpenFile(OpenFile&& other) noexcept;
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

  [[nodiscard]] bool isOpen() const { return handle_ != -1; }
  // Bytes read, 0 at the end of the file.
  [[nodiscard]] Result<std::size_t> read(char* buffer, std::size_t size);
  // The file's length now; it may change while the file is read.
  [[nodiscard]] Result<std::uint64_t> size();
  [[nodiscard]] ByteSource source();

 protected:
  OpenFile() = default;
  OpenFile(std::intptr_t handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  void closeQuietly();

  std::intptr_t handle_ = -1;  // a file descriptor or a Windows HANDLE; -1 is "none" on both
  std::string name_;
};

// An open file for reading.
class InputFile : public OpenFile {
 public:
  InputFile() = default;
  [[nodiscard]] static Result<InputFile> open(const std::filesystem::path& path);
  // Opened so that, while it stays open, others may only read the file: on Windows nobody may
  // write, delete or rename it, and the open fails while someone holds it for writing. A
  // program held so can still be started. Elsewhere an ordinary open.
  [[nodiscard]] static Result<InputFile> openUnchangeable(const std::filesystem::path& path);

 private:
  using OpenFile::OpenFile;
};

// Memory for reading whole files one after another (readSmallFileInto): one allocation for the
// largest, reused for the rest. On Linux it comes in 2 MiB pages where the system has them:
// first touching an image's worth of 4 KiB pages took one page fault each, about 2 ms for one
// gateway image, more than hashing it. Move-only; growing drops what it held.
class FileBuffer {
 public:
  FileBuffer() = default;
  FileBuffer(FileBuffer&& other) noexcept;
  FileBuffer& operator=(FileBuffer&& other) noexcept;
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;
  ~FileBuffer();

  // At least `size` bytes of room at data().
  [[nodiscard]] Status reserve(std::size_t size);
  [[nodiscard]] char* data() const { return data_; }
  [[nodiscard]] std::size_t capacity() const { return capacity_; }

 private:
  void release();

  char* data_ = nullptr;
  std::size_t capacity_ = 0;
};

struct DirectoryEntry {
  std::string name;  // UTF-8
  bool regularFile = false;
};

// Entries of one directory in the order the file system lists them, without "." and "..".
// Links are not followed: a link is not a regular file.
[[nodiscard]] Result<std::vector<DirectoryEntry>> listDirectory(const std::filesystem::path& dir);

// What a path names, looked up without following a final symbolic link.
enum class PathKind { missing, regularFile, directory, other };
[[nodiscard]] Result<PathKind> lookupPath(const std::filesystem::path& path);

// A new folder that only its owner may open (0700; on Windows a protected DACL granting the
// owner full control and nobody else). Fails when anything exists at the path, with
// errFileExists when that is the reason.
[[nodiscard]] Status createPrivateDirectory(const std::filesystem::path& path);

// What a new owner-only file may be used for besides reading and writing.
enum class NewFileUse { data, program };

// Creates a new file readable and writable by its owner only (0600, or 0700 for a program; on
// Windows the same owner-only DACL), failing if anything exists at the path; writes the bytes,
// flushes them to disk and closes, as writeAndSync does. If writing, flushing or closing fails
// the file is removed, so the path holds either the complete file or nothing, and the first
// failure comes back as it was, kind and code included.
[[nodiscard]] Status writeNewFile(const std::filesystem::path& path, std::string_view bytes,
                                  NewFileUse use = NewFileUse::data);

extern const ErrorIdentity errFileExists;  // "Файл уже существует"

// Whether the system's error somewhere in the chain says the volume has no room left, or that
// writing was refused: a write-protected medium, a read-only mount, or no permission (a
// policy barring removable disks answers so on Windows, and so does Wine for a read-only
// mount).
[[nodiscard]] bool isVolumeFull(const Error& error);
[[nodiscard]] bool isWriteProtected(const Error& error);

// An open file for writing and reading back. `close` reports the close error, since written
// data can be lost there.
class OutputFile : public OpenFile {
 public:
  OutputFile() = default;

  // A new file, created exclusively: fails with errFileExists when anything is at the path
  // (a dangling link included).
  [[nodiscard]] static Result<OutputFile> createNew(const std::filesystem::path& path);
  // An existing file opened for reading and writing; never creates one.
  [[nodiscard]] static Result<OutputFile> openExisting(const std::filesystem::path& path);

  // Writes all of the bytes at the current position.
  [[nodiscard]] Status write(std::string_view bytes);
  [[nodiscard]] Status seekToStart();
  // Moves to `offset` bytes from the start.
  [[nodiscard]] Status seekTo(std::uint64_t offset);
  // Sets the length of the file; the position is not moved.
  [[nodiscard]] Status truncate(std::uint64_t length);
  // Pushes the written bytes through to the disk.
  [[nodiscard]] Status flushToDisk();
  [[nodiscard]] Status close();

 private:
  using OpenFile::OpenFile;
  friend Status writeNewFile(const std::filesystem::path& path, std::string_view bytes,
                             NewFileUse use);
};

// Called with the number of bytes written so far.
using WriteProgress = std::function<void(std::uint64_t written)>;

// Writes the bytes from the current position, flushes them to the disk and closes the file,
// in every case. With a progress callback the bytes go in pieces of at most 32,768 bytes, the
// callback following each piece; without one, in one write. The first write or flush error is
// returned, otherwise the close error.
[[nodiscard]] Status writeAndSync(OutputFile file, std::string_view bytes,
                                  const WriteProgress& progress = {});
inline constexpr std::size_t writePieceSize = 32768;

// Where a rewrite in place stops early, to show what an interruption (a pulled cable, a power
// cut) leaves of the file: after this many bytes of the write, or with all of it written and
// the file not yet cut to its new length.
struct RewriteStop {
  std::uint64_t afterBytes = 0;
  bool beforeTruncation = false;
};

// Replaces the content of an open file with `bytes` in place, so the file keeps its name, links
// and attributes. A longer content first gets its room: the file is extended with blanks after
// the old content and flushed, and when the volume has no room for that it is cut back, the old
// content whole. The new bytes then go over the old ones from the start in one write (blanks pad
// a shorter content to the old length) and reach the disk before the file is cut to their
// length: an interruption leaves the old bytes wherever the new ones have not arrived, never a
// file emptied or cut short. Only lines after a change of length can come out mixed, when the
// write stops among them. The file is closed in every case; the first error is returned.
[[nodiscard]] Status rewriteInPlace(OutputFile file, std::string_view bytes,
                                    const RewriteStop* stop = nullptr);

// A modification time with the file system's full precision.
struct FileTime {
  std::int64_t seconds = 0;  // since 1970-01-01 00:00 UTC
  std::int32_t nanos = 0;    // 0 to 999,999,999
  friend bool operator==(const FileTime&, const FileTime&) = default;
};
// The modification time of the file at the path (links followed), or nothing when there is
// no such file.
[[nodiscard]] Result<std::optional<FileTime>> modificationTime(const std::filesystem::path& path);

// Renames within one volume; an existing file at `to` is replaced when `from` is a file. A
// folder at `to` is never replaced, and a folder is never moved over anything: that fails with
// errFileExists.
[[nodiscard]] Status renamePath(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames within one volume and never replaces: fails with errFileExists when anything is at
// `to`, an empty folder that appeared a moment before included. The check and the move are one
// step, so "nothing there yet" cannot change in between.
[[nodiscard]] Status renameNoReplace(const std::filesystem::path& from,
                                     const std::filesystem::path& to);

// Removes a file or a folder with everything in it; links are removed, never followed.
[[nodiscard]] Status removeTree(const std::filesystem::path& path);

// A path this program made for one piece of work: removed, with everything in it, when the
// object goes, unless the work was done and the path kept. Nothing there by then is fine.
class TemporaryPath {
 public:
  explicit TemporaryPath(std::filesystem::path path) : path_(std::move(path)) {}
  TemporaryPath(const TemporaryPath&) = delete;
  TemporaryPath& operator=(const TemporaryPath&) = delete;
  ~TemporaryPath() {
    if (!kept_) (void)removeTree(path_);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  std::filesystem::path path_;
  bool kept_ = false;
};

// Removes one file (a link itself, never its target). False when nothing was at the path.
[[nodiscard]] Result<bool> removeFile(const std::filesystem::path& path);
// Removes a folder only when it is empty. False when nothing was at the path.
[[nodiscard]] Result<bool> removeEmptyDirectory(const std::filesystem::path& path);

// The system's file replacement: `replacement` takes `target`'s name, and the previous target
// stays under `backup` until the caller removes it. On Windows the error keeps the system's
// code, so a file that is in use can be told from other failures.
[[nodiscard]] Status replaceFile(const std::filesystem::path& target,
                                 const std::filesystem::path& replacement,
                                 const std::filesystem::path& backup);

// Whether `target` itself lets replaceFile give its name to another file: on Windows, no
// read-only attribute and an open for deletion allowed (a refusal is ERROR_ACCESS_DENIED, code
// 5); a file another program holds is not refused here, since that may pass. Elsewhere the
// folder alone decides, and this only checks that the file is there.
[[nodiscard]] Status checkReplaceable(const std::filesystem::path& target);

// A new file under a name no one has used: `prefix`, 16 random hexadecimal digits, `suffix`,
// in `folder`. Created exclusively, so an existing name is never reused.
struct NamedFile {
  OutputFile file;
  std::filesystem::path path;
};
[[nodiscard]] Result<NamedFile> createUniqueFile(const std::filesystem::path& folder,
                                                 std::string_view prefix,
                                                 std::string_view suffix = {});
// A new owner-only folder (createPrivateDirectory) named `prefix` and 16 random hexadecimal
// digits, in `parent`.
[[nodiscard]] Result<std::filesystem::path> createUniqueDirectory(
    const std::filesystem::path& parent, std::string_view prefix);

// The system's folder for temporary files (TMPDIR or /tmp; GetTempPathW on Windows).
[[nodiscard]] Result<std::filesystem::path> temporaryFolder();

// The absolute path with every symbolic link resolved; the file must exist.
[[nodiscard]] Result<std::filesystem::path> resolveLinks(const std::filesystem::path& path);

}  // namespace kelvra
