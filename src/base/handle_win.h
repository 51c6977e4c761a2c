// Kernel handles (files, processes, events), closed with CloseHandle. Windows has two ways to
// say "no handle": CreateFileW fails with INVALID_HANDLE_VALUE, most other calls with null.
#pragma once

#include "base/unique_handle.h"
#include "base/windows_include.h"

namespace kelvra {

struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) {
    const DWORD saved = ::GetLastError();
    ::CloseHandle(h);
    ::SetLastError(saved);
  }
};
struct FileHandleTraits : KernelHandleTraits {
  static Handle invalid() { return INVALID_HANDLE_VALUE; }
};

using KernelHandle = UniqueHandle<KernelHandleTraits>;
using FileHandle = UniqueHandle<FileHandleTraits>;

}  // namespace kelvra
