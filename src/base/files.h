// File operations with exact semantics; one implementation per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/read.h"

namespace kelvra {

// Paths are built from UTF-8 through u8string: the narrow constructor would use the ANSI
// code page on Windows and break Cyrillic folder names.
[[nodiscard]] std::filesystem::path pathFromUtf8(std::string_view utf8);
[[nodiscard]] std::string pathToUtf8(const std::filesystem::path& path);

// An open file for reading; move-only, closed on destruction (a close error is ignored:
// nothing was written).
class InputFile {
 public:
  InputFile() = default;
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  [[nodiscard]] static Result<InputFile> open(const std::filesystem::path& path);
  // Bytes read, 0 at the end of the file.
  [[nodiscard]] Result<std::size_t> read(char* buffer, std::size_t size);
  [[nodiscard]] ByteSource source();

 private:
  void close();
  // A file descriptor or a Windows HANDLE; -1 is "none" on both.
  std::intptr_t handle_ = -1;
  std::string name_;  // for error texts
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
// owner full control and nobody else). Fails when anything exists at the path.
[[nodiscard]] Status createPrivateDirectory(const std::filesystem::path& path);

// Creates a new file readable and writable by its owner only (0600; on Windows the same
// owner-only DACL), failing if anything exists at the path; writes the bytes, flushes them to
// disk and closes. If writing, flushing or closing fails the file is removed, so the path holds
// either the complete file or nothing.
[[nodiscard]] Status writeNewFile(const std::filesystem::path& path, std::string_view bytes);

// Renames within one volume; an existing file at `to` is replaced, an existing folder is not.
[[nodiscard]] Status renamePath(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a file or a folder with everything in it; links are removed, never followed.
[[nodiscard]] Status removeTree(const std::filesystem::path& path);

}  // namespace kelvra
