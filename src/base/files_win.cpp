#include "base/files.h"
#include "base/system_error.h"
#include "base/text.h"
#include "base/text_win.h"
#include "base/unique_handle.h"
#include "base/windows_include.h"

namespace kelvra {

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
  if (text.empty()) text = "код ошибки Windows " + std::to_string(code);
  std::string message(context);
  message += ": ";
  message += text;
  return systemError(SystemErrorKind::win32, static_cast<long>(code), std::move(message));
}

std::filesystem::path pathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string pathToUtf8(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

namespace {
HANDLE toHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), name_(std::move(other.name_)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
    name_ = std::move(other.name_);
  }
  return *this;
}

InputFile::~InputFile() { close(); }

void InputFile::close() {
  if (handle_ != -1) ::CloseHandle(toHandle(handle_));
  handle_ = -1;
}

Result<InputFile> InputFile::open(const std::filesystem::path& path) {
  InputFile file;
  file.name_ = pathToUtf8(path);
  const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ,
                                 /*share=*/FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 /*security=*/nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                 /*templateFile=*/nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(win32Error(::GetLastError(), "open " + file.name_));
  file.handle_ = reinterpret_cast<std::intptr_t>(h);
  return file;
}

Result<std::size_t> InputFile::read(char* buffer, std::size_t size) {
  // ReadFile takes a 32-bit count.
  const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!::ReadFile(toHandle(handle_), buffer, want, &got, /*overlapped=*/nullptr)) {
    return fail(win32Error(::GetLastError(), "read " + name_));
  }
  if (got > want) return fail(win32Error(ERROR_INVALID_DATA, "read " + name_));
  return static_cast<std::size_t>(got);
}

ByteSource InputFile::source() {
  return [this](char* buffer, std::size_t size) { return read(buffer, size); };
}

namespace {
struct FindTraits {
  using Handle = HANDLE;
  static Handle invalid() { return INVALID_HANDLE_VALUE; }
  static void close(Handle h) {
    const DWORD saved = ::GetLastError();
    ::FindClose(h);
    ::SetLastError(saved);
  }
};
}  // namespace

Result<std::vector<DirectoryEntry>> listDirectory(const std::filesystem::path& dir) {
  const std::string name = pathToUtf8(dir);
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
