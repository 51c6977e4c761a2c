#include <cstdlib>
#include <string>
#include <vector>

#include "app/main.h"
#include "base/text_win.h"
#include "base/windows_include.h"

namespace {

// DLLs are looked for in System32 only, so one planted beside the executable or in the
// current folder is never loaded. The call exists from Windows 8 and on Windows 7 with
// KB2533623; without it, at least the current folder is taken out of the search.
void restrictDllSearch() {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  const auto setDefault =
      kernel == nullptr ? nullptr
                        : reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void*>(
                              ::GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (setDefault == nullptr || !setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    ::SetDllDirectoryW(L"");
  }
}

}  // namespace

// Nothing in the program catches an exception, so one that escapes ends it. The library's own
// handler would first demangle the exception's type for a standard error that a windowed
// program does not have, and brings in a whole demangler (46 KB of each executable) for that;
// this one goes straight to what it does next.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

int wmain(int argc, wchar_t** argv) {
  restrictDllSearch();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(kelvra::fromWinText(argv[i]));
  return kelvra::runMain(args);
}
