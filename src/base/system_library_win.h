// DLLs that are not KnownDLLs, loaded from System32 only, so that one planted beside the
// executable or in the current folder is never used. Included only by *_win.cpp files.
#pragma once

#include "base/error.h"
#include "base/windows_include.h"

namespace kelvra {

// The module, or the system error of the load. Modules are never freed: their procedures are
// kept for the life of the process.
[[nodiscard]] Result<HMODULE> loadSystemLibrary(const wchar_t* name);

// Looks up a procedure into a typed pointer; false when the module lacks it.
template <typename Fn>
bool lookUp(HMODULE module, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
  return out != nullptr;
}

}  // namespace kelvra
