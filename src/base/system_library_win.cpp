#include "base/system_library_win.h"

#include <string>

#include "base/system_error.h"

namespace kelvra {

Result<HMODULE> loadSystemLibrary(const wchar_t* name) {
  HMODULE module = ::LoadLibraryExW(name, /*file=*/nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr && ::GetLastError() == ERROR_INVALID_PARAMETER) {
    // Windows 7 without KB2533623 lacks the flag: name the file in System32 in full instead.
    wchar_t dir[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return fail(win32Error(::GetLastError(), "GetSystemDirectoryW"));
    const std::wstring path = std::wstring(dir, n) + L"\\" + name;
    module = ::LoadLibraryExW(path.c_str(), /*file=*/nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  if (module == nullptr) return fail(win32Error(::GetLastError(), "LoadLibraryExW"));
  return module;
}

}  // namespace kelvra
