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

int wmain(int argc, wchar_t** argv) {
  restrictDllSearch();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(kelvra::fromWinText(argv[i]));
  return kelvra::runMain(args);
}
