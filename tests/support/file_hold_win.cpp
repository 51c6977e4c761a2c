/*
 * Opens an existing file and ties its handle to a shared pointer, so the last copy to go closes
 * it.
 */
#include "support/file_hold.h"

#include "base/windows_include.h"

namespace kelvra::test {

std::shared_ptr<void> holdWithoutDeleteSharing(const std::filesystem::path& path) {
  const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 /*security=*/nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                 /*templateFile=*/nullptr);
  // CreateFileW signals failure with INVALID_HANDLE_VALUE, which is not null, so a null test would
  // miss it.
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return std::shared_ptr<void>(h, [](HANDLE held) { ::CloseHandle(held); });
}

}  // namespace kelvra::test
