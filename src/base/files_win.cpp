/*
 * Does the file, folder and path work on Windows through the Win32 API and reports failures with
 * the system's code and message text, mostly through win32Error. An open file keeps its handle as
 * an integer beside its name, with -1, the value of INVALID_HANDLE_VALUE, for one that was closed
 * or moved from. How a file may be used by others while it is open is settled by the share flags
 * of each CreateFileW call. Private folders and files get their access list from OwnerOnlySecurity
 * at creation, so there is no moment with wider access. GetLastError is read before further calls
 * that could change it, and a few codes are turned into errFileExists, "missing" or false.
 */
#include "base/files.h"
#include "base/handle_win.h"
#include "base/system_error.h"
#include "base/text.h"
#include "base/text_win.h"
#include "base/unique_handle.h"
#include "base/windows_include.h"

#include <sddl.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace kelvra {

// Windows allocates the text itself and stores its address in buffer, which is why a pointer to
// the pointer is passed and LocalFree is needed afterwards. Inserts are ignored because messages
// with placeholders such as %1 would need arguments that are not there. Trimming removes the line
// break that system messages end with.
Error win32Error(unsigned long code, std::string_view context) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      /*source=*/nullptr, code, /*languageId=*/0, reinterpret_cast<wchar_t*>(&buffer), /*size=*/0,
      /*arguments=*/nullptr);
  std::string text;
  if (length != 0 && buffer != nullptr) {
    text = std::string(trimAsciiSpace(fromWinText(std::wstring_view(buffer, length))));
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  // Codes without a system message still get a readable text with the number in it.
  if (text.empty()) text = "код ошибки Windows " + std::to_string(code);
  std::string message(context);
  message += ": ";
  message += text;
  return systemError(SystemErrorKind::win32, static_cast<long>(code), std::move(message));
}

// Going through u8string makes the path convert from UTF-8 to its wide form; a plain char string
// would be read in the system's code page instead.
std::filesystem::path pathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string pathToUtf8(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

namespace {
// Turns the stored integer back into a handle; -1 becomes INVALID_HANDLE_VALUE.
HANDLE toHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

// Leaves -1 behind, so just one of the two objects will close the handle.
OpenFile::OpenFile(OpenFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), name_(std::move(other.name_)) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  // A self-move would otherwise close the handle and lose it.
  if (this != &other) {
    closeQuietly();
    handle_ = std::exchange(other.handle_, -1);
    name_ = std::move(other.name_);
  }
  return *this;
}

OpenFile::~OpenFile() { closeQuietly(); }

// Ignores a failing CloseHandle; OutputFile::close is the way to learn of one. Only -1 means
// "none", so the test is for that value and not for a sign.
void OpenFile::closeQuietly() {
  if (handle_ != -1) ::CloseHandle(toHandle(handle_));
  handle_ = -1;
}

// One call reads at most 0x40000000 bytes, 1 GiB: a request for 3 GiB returns 1 GiB or less, and
// the caller has to ask again. A result of 0 for a non-empty buffer is the end of the file.
Result<std::size_t> OpenFile::read(char* buffer, std::size_t size) {
  // ReadFile takes a 32-bit count.
  const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!::ReadFile(toHandle(handle_), buffer, want, &got, /*overlapped=*/nullptr)) {
    return fail(win32Error(::GetLastError(), "read " + name_));
  }
  // Callers may rely on the result never exceeding the size they passed, so an impossible count
  // becomes an error.
  if (got > want) return fail(win32Error(ERROR_INVALID_DATA, "read " + name_));
  return static_cast<std::size_t>(got);
}

Result<std::uint64_t> OpenFile::size() {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(toHandle(handle_), &size)) {
    return fail(win32Error(::GetLastError(), "stat " + name_));
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

// The function refers to this object, so the OpenFile must outlive it and must not be moved while
// it is in use.
ByteSource OpenFile::source() {
  return [this](char* buffer, std::size_t size) { return read(buffer, size); };
}

// Old contents are not carried over: a growing buffer is released first, and if the allocation
// fails it is left empty. A request for 0 bytes on an empty buffer returns here too, before
// VirtualAlloc, which refuses a size of 0.
Status FileBuffer::reserve(std::size_t size) {
  if (size <= capacity_) return {};
  release();
  void* room = ::VirtualAlloc(/*address=*/nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (room == nullptr) return fail(win32Error(::GetLastError(), "VirtualAlloc"));
  data_ = static_cast<char*>(room);
  capacity_ = size;
  return {};
}

void FileBuffer::release() {
  // MEM_RELEASE demands a size of 0 and frees the whole region that VirtualAlloc returned.
  if (data_ != nullptr) ::VirtualFree(data_, /*size=*/0, MEM_RELEASE);
  data_ = nullptr;
  capacity_ = 0;
}

// Sharing everything means that other programs can write, rename or delete the file while it is
// being read, and that one already open for writing elsewhere can still be opened here.
Result<InputFile> InputFile::open(const std::filesystem::path& path) {
  std::string name = pathToUtf8(path);
  const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ,
                                 /*share=*/FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 /*security=*/nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                 /*templateFile=*/nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(win32Error(::GetLastError(), "open " + name));
  return InputFile(reinterpret_cast<std::intptr_t>(h), std::move(name));
}

// While the returned InputFile is open, nobody can open the file for writing or deletion, so what
// is read from it stays what is on disk. For the same reason the call fails if someone already has
// it open for writing.
Result<InputFile> InputFile::openUnchangeable(const std::filesystem::path& path) {
  std::string name = pathToUtf8(path);
  // Starting a program opens it for reading and execution and shares reading and deletion, so
  // this handle, without write or delete access of its own, lets it start.
  const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, /*share=*/FILE_SHARE_READ,
                                 /*security=*/nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                 /*templateFile=*/nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(win32Error(::GetLastError(), "open " + name));
  return InputFile(reinterpret_cast<std::intptr_t>(h), std::move(name));
}

namespace {
// Search handles must be closed with FindClose, not CloseHandle, so they need traits of their own.
struct FindTraits {
  using Handle = HANDLE;
  static Handle invalid() { return INVALID_HANDLE_VALUE; }
  static void close(Handle h) {
    // Closing may happen between a failing call and the reading of its code, so the last error is
    // put back.
    const DWORD saved = ::GetLastError();
    ::FindClose(h);
    ::SetLastError(saved);
  }
};
}  // namespace

Result<std::vector<DirectoryEntry>> listDirectory(const std::filesystem::path& dir) {
  const std::string name = pathToUtf8(dir);
  // A search takes a pattern instead of a folder name; the asterisk matches each entry.
  const std::wstring pattern = (dir / L"*").wstring();
  WIN32_FIND_DATAW data{};
  UniqueHandle<FindTraits> find(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                                   FindExSearchNameMatch, /*filter=*/nullptr,
                                                   /*flags=*/0));
  std::vector<DirectoryEntry> entries;
  if (!find.valid()) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return entries;  // an empty root has no entries at all
    return fail(win32Error(error, "open " + name));
  }
  // The search call above already delivered the first entry, so each round handles data first and
  // fetches the next entry afterwards. The name is converted before that because FindNextFileW
  // overwrites the structure.
  for (;;) {
    const std::wstring_view entryName = data.cFileName;
    if (entryName != L"." && entryName != L"..") {
      // Directories, links and devices are not regular files.
      const DWORD notRegular =
          FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
      entries.push_back({fromWinText(entryName), (data.dwFileAttributes & notRegular) == 0});
    }
    if (!::FindNextFileW(find.get(), &data)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_NO_MORE_FILES) break;
      return fail(win32Error(error, "readdir " + name));
    }
  }
  return entries;
}

}  // namespace kelvra

namespace kelvra {

namespace {

// Owner-only access: a protected DACL (nothing inherited from the parent) with one entry that
// gives the current user full control, inherited by everything created inside a folder. The
// user's own SID is named rather than the "owner rights" SID, which Wine maps to no access.
class OwnerOnlySecurity {
 public:
  // Each step that fails records its code in error_ and leaves descriptor_ null, which is what
  // valid() reports. The constructor itself has no other way to signal failure.
  OwnerOnlySecurity() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
      error_ = ::GetLastError();
      return;
    }
    // The first call has no buffer and is expected to fail; it only fills in the size needed,
    // which depends on the length of the SID.
    DWORD size = 0;
    (void)::GetTokenInformation(token, TokenUser, /*buffer=*/nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    const BOOL got =
        size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    // Read before CloseHandle, which could replace the code.
    if (!got) error_ = ::GetLastError();
    ::CloseHandle(token);
    if (!got) return;
    wchar_t* sid = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
      error_ = ::GetLastError();
      return;
    }
    // P blocks inheritance from the parent, A allows, OICI passes the entry on to files and
    // folders created inside, and FA is full access to files. The SID at the end names the user it
    // applies to.
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
    ::LocalFree(sid);
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &descriptor_, /*size=*/nullptr)) {
      error_ = ::GetLastError();
      descriptor_ = nullptr;
    }
    attributes_.nLength = sizeof attributes_;
    // Only points at the descriptor, so this object has to live until the creating call has
    // returned.
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
  }
  // The conversion function allocated the descriptor with LocalAlloc, so LocalFree is its
  // counterpart.
  ~OwnerOnlySecurity() {
    if (descriptor_ != nullptr) ::LocalFree(descriptor_);
  }
  // A copy would free the same descriptor a second time.
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

  // Must be checked before attributes() is used: with a null descriptor Windows would silently
  // apply the default access instead of the owner-only one.
  [[nodiscard]] bool valid() const { return descriptor_ != nullptr; }
  [[nodiscard]] DWORD error() const { return error_; }
  [[nodiscard]] SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
  DWORD error_ = 0;
};

}  // namespace

Result<PathKind> lookupPath(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    // The second code means that a folder on the way is missing, so the path does not exist
    // either.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return PathKind::missing;
    return fail(win32Error(error, "stat " + pathToUtf8(path)));
  }
  // Has to come before the directory test, because a link or junction to a folder carries both
  // attributes and would otherwise pass for a real folder.
  if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return PathKind::other;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::directory;
  return PathKind::regularFile;
}

Status createPrivateDirectory(const std::filesystem::path& path) {
  OwnerOnlySecurity security;
  // Without a descriptor nothing is created at all, rather than a folder with inherited access.
  if (!security.valid()) return fail(win32Error(security.error(), "mkdir " + pathToUtf8(path)));
  if (!::CreateDirectoryW(path.c_str(), security.attributes())) {
    const DWORD code = ::GetLastError();
    Error error = win32Error(code, "mkdir " + pathToUtf8(path));
    // Either code means that the name is taken, whatever is there; the system error stays as the
    // cause.
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
      return fail(wrap(errFileExists, std::move(error)));
    }
    return fail(std::move(error));
  }
  return {};
}

// The owner-only DACL grants full control, running the file included, so both uses are alike.
Status writeNewFile(const std::filesystem::path& path, std::string_view bytes, NewFileUse /*use*/) {
  // Kept for both error messages, since the name is handed over to OutputFile further down.
  std::string name = pathToUtf8(path);
  OwnerOnlySecurity security;
  if (!security.valid()) return fail(win32Error(security.error(), "create " + name));
  // CREATE_NEW refuses anything already at the path, links included.
  const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, /*share=*/0, security.attributes(),
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, /*templateFile=*/nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(win32Error(::GetLastError(), "create " + name));
  // The OutputFile is a temporary of this statement and its handle is closed before the body runs.
  // That order matters: the file was opened without any sharing, so DeleteFileW would fail while
  // the handle is open. A partly written file is thus not left behind.
  if (auto written =
          writeAndSync(OutputFile(reinterpret_cast<std::intptr_t>(h), std::move(name)), bytes);
      !written) {
    (void)::DeleteFileW(path.c_str());
    return written;
  }
  return {};
}

namespace {

// Common part of createNew and openExisting; verb only words the error message. Others may read
// the file while it is open but not write, rename or delete it.
Result<HANDLE> openForWriting(const std::filesystem::path& path, DWORD disposition,
                              std::string_view verb) {
  const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 /*share=*/FILE_SHARE_READ, /*security=*/nullptr, disposition,
                                 FILE_ATTRIBUTE_NORMAL, /*templateFile=*/nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    Error error = win32Error(code, std::string(verb) + " " + pathToUtf8(path));
    // Limited to CREATE_NEW, because only there does an existing file mean that the name was
    // taken.
    if (disposition == CREATE_NEW && (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)) {
      return fail(wrap(errFileExists, std::move(error)));
    }
    return fail(std::move(error));
  }
  return h;
}

}  // namespace

// Unlike writeNewFile it passes no security attributes, so the new file gets its access rights
// from the folder as usual.
Result<OutputFile> OutputFile::createNew(const std::filesystem::path& path) {
  // CREATE_NEW refuses anything already at the path, links included.
  auto h = openForWriting(path, CREATE_NEW, "create");
  if (!h) return fail(h.error());
  return OutputFile(reinterpret_cast<std::intptr_t>(*h), pathToUtf8(path));
}

// Fails if the file is missing and keeps the contents; writing starts at offset 0.
Result<OutputFile> OutputFile::openExisting(const std::filesystem::path& path) {
  auto h = openForWriting(path, OPEN_EXISTING, "open");
  if (!h) return fail(h.error());
  return OutputFile(reinterpret_cast<std::intptr_t>(*h), pathToUtf8(path));
}

Status OutputFile::write(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t left = bytes.size() - done;
    const DWORD want = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD wrote = 0;
    if (!::WriteFile(toHandle(handle_), bytes.data() + done, want, &wrote,
                     /*overlapped=*/nullptr)) {
      return fail(win32Error(::GetLastError(), "write " + name_));
    }
    // Without progress the loop would never end, and a count above want would push done past the
    // size, making the next subtraction wrap to a huge number.
    if (wrote == 0 || wrote > want) return fail(win32Error(ERROR_WRITE_FAULT, "write " + name_));
    done += wrote;
  }
  return {};
}

Status OutputFile::seekTo(std::uint64_t offset) {
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(toHandle(handle_), position, /*newPosition=*/nullptr, FILE_BEGIN)) {
    return fail(win32Error(::GetLastError(), "seek " + name_));
  }
  return {};
}

// Works in four steps: note the position, go to the new length, cut there, go back. With the
// position at 100, truncate(40) leaves a 40-byte file and the position at 100 again. If a step
// after the first fails, the position may be left at the new length, so seek before writing on.
Status OutputFile::truncate(std::uint64_t length) {
  // SetEndOfFile cuts at the current position, which is put back afterwards.
  LARGE_INTEGER zero{};
  LARGE_INTEGER position{};
  // Moving by zero from the current position changes nothing and just reports where it is.
  if (!::SetFilePointerEx(toHandle(handle_), zero, &position, FILE_CURRENT)) {
    return fail(win32Error(::GetLastError(), "truncate " + name_));
  }
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(length);
  if (!::SetFilePointerEx(toHandle(handle_), end, /*newPosition=*/nullptr, FILE_BEGIN)) {
    return fail(win32Error(::GetLastError(), "truncate " + name_));
  }
  if (!::SetEndOfFile(toHandle(handle_))) {
    return fail(win32Error(::GetLastError(), "truncate " + name_));
  }
  if (!::SetFilePointerEx(toHandle(handle_), position, /*newPosition=*/nullptr, FILE_BEGIN)) {
    return fail(win32Error(::GetLastError(), "truncate " + name_));
  }
  return {};
}

Status OutputFile::flushToDisk() {
  // Needs a handle with write access, which openForWriting asks for.
  if (!::FlushFileBuffers(toHandle(handle_))) {
    return fail(win32Error(::GetLastError(), "flush " + name_));
  }
  return {};
}

Status OutputFile::close() {
  // Given up before closing, so neither the destructor nor a second close touches the handle
  // again, even if CloseHandle fails.
  const std::intptr_t h = std::exchange(handle_, -1);
  if (h == -1) return {};
  if (!::CloseHandle(toHandle(h))) return fail(win32Error(::GetLastError(), "close " + name_));
  return {};
}

namespace {

// Goes through the error and its causes and compares only Win32 codes, since the same number means
// something else as an errno value. The cast matches how win32Error stored the code.
bool hasWin32Code(const Error& error, std::initializer_list<DWORD> codes) {
  for (const Error* e = &error; e != nullptr; e = e->cause()) {
    if (e->systemKind() != SystemErrorKind::win32) continue;
    for (const DWORD code : codes) {
      if (e->systemCode() == static_cast<long>(code)) return true;
    }
  }
  return false;
}

}  // namespace

bool isVolumeFull(const Error& error) {
  return hasWin32Code(error, {ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL});
}
// Access denied also covers missing rights and a file with the read-only attribute, such as
// checkReplaceable reports.
bool isWriteProtected(const Error& error) {
  return hasWin32Code(error, {ERROR_WRITE_PROTECT, ERROR_ACCESS_DENIED});
}

Result<std::optional<FileTime>> modificationTime(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    const DWORD error = ::GetLastError();
    // Nothing at the path is a normal answer here, given as an empty optional and not as an error.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return std::optional<FileTime>();
    }
    return fail(win32Error(error, "stat " + pathToUtf8(path)));
  }
  // 100-nanosecond ticks since 1601-01-01 UTC.
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
      data.ftLastWriteTime.dwLowDateTime;
  constexpr std::int64_t secondsFrom1601To1970 = 11644473600;
  // Ten million ticks make a second, and the rest becomes nanoseconds: 116444736000000005 ticks
  // are 11644473600 seconds and 5 ticks, which gives second 0 of 1970 and 500 nanoseconds.
  return std::optional<FileTime>(
      FileTime{static_cast<std::int64_t>(ticks / 10000000) - secondsFrom1601To1970,
               static_cast<std::int32_t>(ticks % 10000000) * 100});
}

namespace {

// The callers pass either no flags or only the replacing one. Copying is not among them, so a move
// to another volume fails instead of turning into a slow copy that could stop halfway.
Status moveFile(const std::filesystem::path& from, const std::filesystem::path& to, DWORD flags) {
  if (!::MoveFileExW(from.c_str(), to.c_str(), flags)) {
    const DWORD code = ::GetLastError();
    Error error = win32Error(code, "rename " + pathToUtf8(from) + " -> " + pathToUtf8(to));
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
      return fail(wrap(errFileExists, std::move(error)));
    }
    return fail(std::move(error));
  }
  return {};
}

}  // namespace

Status renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move itself refuses whatever is at `to`.
  return moveFile(from, to, /*flags=*/0);
}

Status renamePath(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Looked up first because files and folders need different flags. A missing source is reported
  // here, under the same wording as a failed rename.
  const DWORD attributes = ::GetFileAttributesW(from.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return fail(
        win32Error(::GetLastError(), "rename " + pathToUtf8(from) + " -> " + pathToUtf8(to)));
  }
  // Wine lets MOVEFILE_REPLACE_EXISTING put a folder in a file's place; a folder never replaces.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return renameNoReplace(from, to);
  // A file never replaces a folder: MoveFileExW refuses that with ERROR_ACCESS_DENIED.
  return moveFile(from, to, MOVEFILE_REPLACE_EXISTING);
}

// A path that does not exist counts as success. The error is built directly and not by win32Error,
// because the number may be an errno value; its kind must match or isWriteProtected would compare
// it with the wrong set of codes.
Status removeTree(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);  // removes reparse points themselves, never targets
  if (error) {
    // libstdc++ reports some failures as errno values and others as Win32 codes.
    const auto kind = error.category() == std::generic_category() ? SystemErrorKind::posix
                                                                  : SystemErrorKind::win32;
    return fail(
        systemError(kind, error.value(), "remove " + pathToUtf8(path) + ": " + error.message()));
  }
  return {};
}

namespace {

// Covers a missing parent folder too: in both cases there is nothing to remove.
bool isMissing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

}  // namespace

// True means removed, false that nothing was there. Other outcomes, such as a file in use that
// does not share deletion, are errors.
Result<bool> removeFile(const std::filesystem::path& path) {
  if (::DeleteFileW(path.c_str())) return true;
  const DWORD code = ::GetLastError();
  if (isMissing(code)) return false;
  return fail(win32Error(code, "remove " + pathToUtf8(path)));
}

// Refuses a folder with contents and leaves it as it was.
Result<bool> removeEmptyDirectory(const std::filesystem::path& path) {
  if (::RemoveDirectoryW(path.c_str())) return true;
  const DWORD code = ::GetLastError();
  if (isMissing(code)) return false;
  return fail(win32Error(code, "remove " + pathToUtf8(path)));
}

// Puts the replacement in the target's place and keeps the previous file under backup, all in a
// single system call. Failures carry the system code as it is, without errFileExists.
Status replaceFile(const std::filesystem::path& target, const std::filesystem::path& replacement,
                   const std::filesystem::path& backup) {
  using ReplaceFileFn = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID);
  // Looked up by name on the first call and kept for later ones. A null result is kept as well, so
  // each call then fails with ERROR_PROC_NOT_FOUND instead of calling through a null pointer.
  static const auto replace = [] {
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    return kernel == nullptr ? nullptr
                             : reinterpret_cast<ReplaceFileFn>(reinterpret_cast<void*>(
                                   ::GetProcAddress(kernel, "ReplaceFileW")));
  }();
  const std::string context = "replace " + pathToUtf8(target);
  if (replace == nullptr) return fail(win32Error(ERROR_PROC_NOT_FOUND, context));
  if (!replace(target.c_str(), replacement.c_str(), backup.c_str(), /*flags=*/0,
               /*exclude=*/nullptr, /*reserved=*/nullptr)) {
    return fail(win32Error(::GetLastError(), context));
  }
  return {};
}

// Tries out in advance whether replaceFile is likely to be allowed, without changing anything: it
// tests the attribute, then opens the file with delete access and closes it again. The answer
// holds only for that moment.
Status checkReplaceable(const std::filesystem::path& target) {
  const std::string context = "replace " + pathToUtf8(target);
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail(win32Error(::GetLastError(), context));
  // Tested separately because a read-only file can still be opened for deletion, so the open below
  // would not notice it.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return fail(win32Error(ERROR_ACCESS_DENIED, context + " (read-only)"));
  }
  // What the replacement asks of the file; everyone else may go on using it meanwhile.
  FileHandle file(::CreateFileW(target.c_str(), DELETE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                /*security=*/nullptr, OPEN_EXISTING, /*flags=*/0,
                                /*templateFile=*/nullptr));
  if (!file.valid()) {
    const DWORD code = ::GetLastError();
    // A sharing violation says that someone is using the file, not that the rights are missing, so
    // it passes here; replaceFile will report it if the file is still in use then.
    if (code != ERROR_SHARING_VIOLATION) return fail(win32Error(code, context));
  }
  return {};
}

Result<std::filesystem::path> temporaryFolder() {
  wchar_t buffer[MAX_PATH + 2] = {};
  const DWORD n = ::GetTempPathW(static_cast<DWORD>(std::size(buffer)), buffer);
  if (n == 0) return fail(win32Error(::GetLastError(), "GetTempPathW"));
  // A result at least as large as the buffer is the size that would have been needed, not a
  // length, and the buffer then holds no usable path.
  if (n >= std::size(buffer)) return fail(win32Error(ERROR_INSUFFICIENT_BUFFER, "GetTempPathW"));
  return std::filesystem::path(std::wstring_view(buffer, n));
}

// Opens the path with links followed and asks the system for the final name behind the handle. The
// path must exist, as only an existing file or folder can be opened.
Result<std::filesystem::path> resolveLinks(const std::filesystem::path& path) {
  const std::string context = "resolve " + pathToUtf8(path);
  // No access rights are asked for: the handle only names the file. Backup semantics let the
  // same call name a folder.
  FileHandle file(::CreateFileW(path.c_str(), /*access=*/0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                /*security=*/nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                /*templateFile=*/nullptr));
  if (!file.valid()) return fail(win32Error(::GetLastError(), context));
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        ::GetFinalPathNameByHandleW(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return fail(win32Error(::GetLastError(), context));
    // On success n is the length without the terminator, so it is below the buffer size. For a
    // name of 300 characters the first round returns 301 and enlarges the buffer, and the second
    // returns 300 and cuts it to that length.
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(n);  // the size needed, terminator included
  }
  // The answer comes in the long-path form; the usual form is what users and programs expect.
  constexpr std::wstring_view unc = L"\\\\?\\UNC\\";
  constexpr std::wstring_view local = L"\\\\?\\";
  std::wstring_view name = buffer;
  // Must be tested before the shorter prefix, which also matches these names and would leave
  // "UNC\server\share". Here \\?\UNC\server\share\a becomes \\server\share\a.
  if (name.starts_with(unc)) {
    std::wstring share = L"\\\\";
    share += name.substr(unc.size());
    return std::filesystem::path(share);
  }
  // For a drive, \\?\C:\a becomes C:\a. A name with neither prefix is returned as it is.
  if (name.starts_with(local)) name.remove_prefix(local.size());
  return std::filesystem::path(name);
}

}  // namespace kelvra
