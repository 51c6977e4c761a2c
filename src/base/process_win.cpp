#include <string>

#include "base/process.h"
#include "base/system_error.h"
#include "base/windows_include.h"

namespace kelvra {

Result<std::filesystem::path> executablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        ::GetModuleFileNameW(/*module=*/nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return fail(win32Error(::GetLastError(), "GetModuleFileNameW"));
    // A full buffer means the name may have been cut short.
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768)
      return fail(win32Error(ERROR_INSUFFICIENT_BUFFER, "GetModuleFileNameW"));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace kelvra
