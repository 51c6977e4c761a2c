/*
 * Does the file, folder and path work on Linux with direct system calls and hands failures back as
 * results built by posixError. An open file is a descriptor kept with its name, which later error
 * messages use; -1 marks one that was closed or moved from, and the move operations, closeQuietly
 * and close all keep to that. Renaming, replacing and creating lean on the kernel's own atomic
 * checks instead of looking first and acting later. An "already exists" outcome is wrapped in
 * errFileExists by some calls, while isVolumeFull and isWriteProtected search an error's chain of
 * causes for errno values.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>

#include "base/files.h"
#include "base/system_error.h"

namespace kelvra {

// The message is the context, a colon and the system's text, such as "open a.txt: No such file or
// directory". The code is stored as well, which is what hasPosixCode compares later. Callers pass
// errno by value, so nothing done in here can change it.
Error posixError(int code, std::string_view context) {
  char buffer[256] = {};
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  std::string message(context);
  message += ": ";
  message += text;
  return systemError(SystemErrorKind::posix, code, std::move(message));
}

// Going through u8string marks the bytes as UTF-8; pathToUtf8 is the way back.
std::filesystem::path pathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string pathToUtf8(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

// The source is left with -1, so its destructor closes nothing and the descriptor has one owner.
OpenFile::OpenFile(OpenFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), name_(std::move(other.name_)) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep nothing.
  if (this != &other) {
    // The descriptor held so far must go first, or overwriting handle_ would leak it.
    closeQuietly();
    handle_ = std::exchange(other.handle_, -1);
    name_ = std::move(other.name_);
  }
  return *this;
}

OpenFile::~OpenFile() { closeQuietly(); }

// Drops the result of close, as a destructor has no way to report it. Writers who need to know
// must call OutputFile::close. Resetting to -1 makes a second call do nothing.
void OpenFile::closeQuietly() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

// May return fewer bytes than asked for, so callers loop until they get 0, the end of the file. A
// signal that interrupts the call before any data arrived only causes another try.
Result<std::size_t> OpenFile::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(posixError(errno, "read " + name_));
  }
}

Result<std::uint64_t> OpenFile::size() {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return fail(posixError(errno, "stat " + name_));
  return static_cast<std::uint64_t>(st.st_size);
}

// The returned function holds a pointer to this object, not the descriptor. The OpenFile must
// therefore outlive it and stay where it is: after a move, reads through it would go to descriptor
// -1 and fail.
ByteSource OpenFile::source() {
  return [this](char* buffer, std::size_t size) { return read(buffer, size); };
}

namespace {

// Must stay a power of two, because reserve aligns addresses with a bit mask built from it.
constexpr std::size_t largePage = 2 * 1024 * 1024;

}  // namespace

// Makes room for at least size bytes, without keeping old contents: when the buffer has to grow,
// the old mapping is dropped first, so earlier pointers into it become invalid and a failure
// leaves the buffer empty. A request for 0 bytes returns at once and may leave data_ null.
Status FileBuffer::reserve(std::size_t size) {
  if (size <= capacity_) return {};
  release();
  // Rounding up adds almost one large page and the mapping below adds another, so two pages of
  // headroom keep both sums from wrapping round to a small number.
  if (size > std::numeric_limits<std::size_t>::max() - 2 * largePage) {
    return fail(posixError(ENOMEM, "mmap"));
  }
  // For example, 5000000 bytes become three large pages, 6291456 bytes, and the mapping asks for
  // four.
  const std::size_t rounded = (size + largePage - 1) / largePage * largePage;
  // One large page more than needed, then trimmed, so the room starts on a large-page boundary
  // and can be backed by large pages from its first byte.
  void* mapped = ::mmap(/*addr=*/nullptr, rounded + largePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, /*fd=*/-1, /*offset=*/0);
  if (mapped == MAP_FAILED) return fail(posixError(errno, "mmap"));
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  // With start 0x7f0000201000 this gives 0x7f0000400000. The 0x1ff000 bytes in front are unmapped,
  // then the 0x1000 bytes left over behind the room, which together make up the one extra large
  // page.
  const std::uintptr_t aligned = (start + largePage - 1) & ~std::uintptr_t{largePage - 1};
  if (aligned != start) ::munmap(mapped, aligned - start);
  const std::size_t tail = largePage - (aligned - start);
  if (tail != 0) ::munmap(reinterpret_cast<void*>(aligned + rounded), tail);
#ifdef MADV_HUGEPAGE
  // Advice only: where transparent huge pages are off, the room is ordinary pages.
  (void)::madvise(reinterpret_cast<void*>(aligned), rounded, MADV_HUGEPAGE);
#endif
  data_ = reinterpret_cast<char*>(aligned);
  // Has to be the rounded size, since release unmaps exactly this many bytes from data_.
  capacity_ = rounded;
  return {};
}

// Can be called repeatedly: the null pointer marks an empty buffer, and a capacity of 0 makes the
// next reserve map anew.
void FileBuffer::release() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
  data_ = nullptr;
  capacity_ = 0;
}

Result<InputFile> InputFile::open(const std::filesystem::path& path) {
  std::string name = pathToUtf8(path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(posixError(errno, "open " + name));
  return InputFile(fd, std::move(name));
}

// POSIX has no share modes; the folder's permissions are what keeps others out.
Result<InputFile> InputFile::openUnchangeable(const std::filesystem::path& path) {
  return open(path);
}

Result<std::vector<DirectoryEntry>> listDirectory(const std::filesystem::path& dir) {
  const std::string name = pathToUtf8(dir);
  // Closes the directory on every return below, the error ones included.
  std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), ::closedir);
  if (!handle) return fail(posixError(errno, "open " + name));
  std::vector<DirectoryEntry> entries;
  for (;;) {
    // A null from readdir means either the end or a failure, and only errno tells them apart. It
    // is cleared before each call because the fstatat below may have left a value behind.
    errno = 0;
    const dirent* entry = ::readdir(handle.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(posixError(errno, "readdir " + name));
      break;
    }
    const std::string_view entryName = entry->d_name;
    if (entryName == "." || entryName == "..") continue;
    bool regular = entry->d_type == DT_REG;
    // Some file systems do not fill in the type, so it is looked up. The lookup is relative to the
    // open directory and does not follow links, so a link counts as not regular here just as it
    // does by d_type. An entry that cannot be examined is still listed, as not regular.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      regular = ::fstatat(::dirfd(handle.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(st.st_mode);
    }
    entries.push_back({std::string(entryName), regular});
  }
  return entries;
}

}  // namespace kelvra

namespace kelvra {

// Describes the path itself without following a final link, so a link, even a dangling one, is
// "other". Only ENOENT counts as missing; a parent that is a plain file gives ENOTDIR and thus an
// error.
Result<PathKind> lookupPath(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return PathKind::missing;
    return fail(posixError(errno, "stat " + pathToUtf8(path)));
  }
  if (S_ISREG(st.st_mode)) return PathKind::regularFile;
  if (S_ISDIR(st.st_mode)) return PathKind::directory;
  return PathKind::other;
}

// The mode lets only the owner in, and the umask can take bits away but never add them. The parent
// must exist already.
Status createPrivateDirectory(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0) {
    // Kept aside because building the message may change errno, and the code is needed again for
    // the test below.
    const int code = errno;
    Error error = posixError(code, "mkdir " + pathToUtf8(path));
    if (code == EEXIST) return fail(wrap(errFileExists, std::move(error)));
    return fail(std::move(error));
  }
  return {};
}

// Either the whole content is written and synced, or the new file is removed again. A path already
// in use comes back as the plain posix error, without the errFileExists wrapping that createNew
// adds.
Status writeNewFile(const std::filesystem::path& path, std::string_view bytes, NewFileUse use) {
  std::string name = pathToUtf8(path);
  // O_EXCL also refuses a dangling link, so nothing outside the path is ever written.
  const mode_t mode = use == NewFileUse::program ? 0700 : 0600;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail(posixError(errno, "create " + name));
  // The OutputFile is a temporary of this statement, so it is gone before the unlink runs. The
  // unlink can only hit the file made above, since O_EXCL guaranteed that it was new.
  if (auto written = writeAndSync(OutputFile(fd, std::move(name)), bytes); !written) {
    (void)::unlink(path.c_str());
    return written;
  }
  return {};
}

Result<OutputFile> OutputFile::createNew(const std::filesystem::path& path) {
  std::string name = pathToUtf8(path);
  // O_EXCL also refuses a dangling link, so nothing outside the path is ever written.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int code = errno;
    Error error = posixError(code, "create " + name);
    if (code == EEXIST) return fail(wrap(errFileExists, std::move(error)));
    return fail(std::move(error));
  }
  return OutputFile(fd, std::move(name));
}

// Neither creates nor empties the file: old contents stay, and writing starts at offset 0 unless
// seekTo is called first.
Result<OutputFile> OutputFile::openExisting(const std::filesystem::path& path) {
  std::string name = pathToUtf8(path);
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return fail(posixError(errno, "open " + name));
  return OutputFile(fd, std::move(name));
}

// The kernel may take only part of the bytes, so the loop goes on from where it stopped. After a
// failure some of the bytes may already be in the file and the position has moved on; the caller
// cannot tell by how much.
Status OutputFile::write(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(static_cast<int>(handle_), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(posixError(errno, "write " + name_));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Status OutputFile::seekTo(std::uint64_t offset) {
  if (::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return fail(posixError(errno, "seek " + name_));
  }
  return {};
}

// Leaves the write position alone. A length beyond the present end extends the file with zeros.
Status OutputFile::truncate(std::uint64_t length) {
  for (;;) {
    if (::ftruncate(static_cast<int>(handle_), static_cast<off_t>(length)) == 0) return {};
    if (errno != EINTR) return fail(posixError(errno, "truncate " + name_));
  }
}

Status OutputFile::flushToDisk() {
  if (::fsync(static_cast<int>(handle_)) != 0) return fail(posixError(errno, "fsync " + name_));
  return {};
}

Status OutputFile::close() {
  // The handle is given up before the call, so the destructor cannot close the same number again
  // after it may have been reused for another file. Closing twice reports success.
  const int fd = static_cast<int>(std::exchange(handle_, -1));
  if (fd < 0) return {};
  // After a failed close the descriptor is gone all the same (Linux): never close it twice.
  if (::close(fd) != 0 && errno != EINTR) return fail(posixError(errno, "close " + name_));
  return {};
}

namespace {

// Searches the error and its causes, so a code is found beneath a wrapping such as errFileExists
// too. Errors of another kind are skipped because their numbers could coincide with errno values.
bool hasPosixCode(const Error& error, std::initializer_list<int> codes) {
  for (const Error* e = &error; e != nullptr; e = e->cause()) {
    if (e->systemKind() != SystemErrorKind::posix) continue;
    for (const int code : codes) {
      if (e->systemCode() == code) return true;
    }
  }
  return false;
}

}  // namespace

bool isVolumeFull(const Error& error) { return hasPosixCode(error, {ENOSPC, EDQUOT}); }
bool isWriteProtected(const Error& error) { return hasPosixCode(error, {EROFS, EACCES, EPERM}); }

// Follows links, so the time is that of the target. An empty optional means that nothing is there,
// which includes a dangling link.
Result<std::optional<FileTime>> modificationTime(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<FileTime>();
    return fail(posixError(errno, "stat " + pathToUtf8(path)));
  }
  return std::optional<FileTime>(FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                          static_cast<std::int32_t>(st.st_mtim.tv_nsec)});
}

namespace {

// Shared by the rename functions so that "target taken" looks the same from each. Other codes pass
// through unwrapped.
Error renameError(int code, const std::filesystem::path& from, const std::filesystem::path& to) {
  Error error = posixError(code, "rename " + pathToUtf8(from) + " -> " + pathToUtf8(to));
  // A folder in the way reports ENOTEMPTY when it holds something.
  if (code == EEXIST || code == ENOTEMPTY) return wrap(errFileExists, std::move(error));
  return error;
}

}  // namespace

// The check and the move are one step in the kernel, so nothing can appear at the target in
// between. A file system that does not support the flag makes the call fail; there is no fallback
// to a replacing rename.
Status renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Plain rename() would quietly replace an empty folder at `to`.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return fail(renameError(errno, from, to));
  }
  return {};
}

// Replaces an existing file but never a folder, not even an empty one. Because lstat is used, a
// link to a folder is handled as a file and is itself renamed.
Status renamePath(const std::filesystem::path& from, const std::filesystem::path& to) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return fail(renameError(errno, from, to));
  if (S_ISDIR(st.st_mode)) return renameNoReplace(from, to);
  // rename() never puts a file in a folder's place (EISDIR), so only a file is ever replaced.
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(renameError(errno, from, to));
  return {};
}

// A path that does not exist counts as success.
Status removeTree(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);  // removes links themselves, never their targets
  if (error) return fail(posixError(error.value(), "remove " + pathToUtf8(path)));
  return {};
}

// True means that the file was removed, false that there was none; both are successes.
Result<bool> removeFile(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return fail(posixError(errno, "remove " + pathToUtf8(path)));
}

// A folder that still holds something is an error and is left untouched.
Result<bool> removeEmptyDirectory(const std::filesystem::path& path) {
  if (::rmdir(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return fail(posixError(errno, "remove " + pathToUtf8(path)));
}

// Only confirms that the target exists. Replacing by rename depends on rights to the folder, not
// to the file, and those problems show up in replaceFile.
Status checkReplaceable(const std::filesystem::path& target) {
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0) {
    return fail(posixError(errno, "replace " + pathToUtf8(target)));
  }
  return {};
}

// The target's name refers to either the old or the new file at each moment, since rename swaps it
// in one step. A missing target or a taken backup name fails at the link, before anything has
// changed. Backup and target must be on one file system, as hard links cannot cross. On success
// the backup stays for the caller to deal with.
Status replaceFile(const std::filesystem::path& target, const std::filesystem::path& replacement,
                   const std::filesystem::path& backup) {
  // The previous file keeps a second name first, so it survives under `backup` whatever the
  // rename does; when the rename fails, the target is still in place and the extra name goes.
  if (::link(target.c_str(), backup.c_str()) != 0) {
    return fail(posixError(errno, "link " + pathToUtf8(target) + " -> " + pathToUtf8(backup)));
  }
  if (::rename(replacement.c_str(), target.c_str()) != 0) {
    // Saved first, as the unlink may overwrite errno with its own result.
    const int code = errno;
    (void)::unlink(backup.c_str());
    return fail(renameError(code, replacement, target));
  }
  return {};
}

Result<std::filesystem::path> temporaryFolder() {
  std::error_code error;
  auto folder = std::filesystem::temp_directory_path(error);
  if (error) return fail(posixError(error.value(), "temporary folder"));
  return folder;
}

// Given a null buffer, realpath allocates the result with malloc, hence free as the deleter. Each
// part of the path must exist, or the call fails.
Result<std::filesystem::path> resolveLinks(const std::filesystem::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return fail(posixError(errno, "realpath " + pathToUtf8(path)));
  return pathFromUtf8(resolved.get());
}

}  // namespace kelvra
