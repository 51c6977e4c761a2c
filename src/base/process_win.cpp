#include <algorithm>
#include <cstdint>
#include <string>

#include "base/files.h"
#include "base/handle_win.h"
#include "base/process.h"
#include "base/system_error.h"
#include "base/text_win.h"
#include "base/windows_include.h"

namespace kelvra {

namespace {

// One argument as the C runtime's command-line parser reads it back: quoted when it is empty
// or holds a space, a tab or a quote; backslashes doubled only where a quote follows them.
void appendArgument(std::wstring& line, std::wstring_view arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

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

ProcessId currentProcessId() { return static_cast<ProcessId>(::GetCurrentProcessId()); }

Status startProgram(const std::filesystem::path& program, std::span<const std::string> args) {
  const std::string context = "start " + pathToUtf8(program);
  std::wstring line;
  appendArgument(line, program.native());
  for (const std::string& arg : args) {
    auto wide = winText(arg);
    if (!wide) return fail(wrap(context, wide.error()));
    appendArgument(line, *wide);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // The program is named on its own as well, so the system never searches for it.
  if (!::CreateProcessW(program.c_str(), line.data(), /*processAttributes=*/nullptr,
                        /*threadAttributes=*/nullptr, /*inheritHandles=*/FALSE,
                        /*flags=*/0, /*environment=*/nullptr, /*directory=*/nullptr, &startup,
                        &started)) {
    return fail(win32Error(::GetLastError(), context));
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return {};
}

Result<ProcessEnd> waitForProcessEnd(ProcessId id, std::chrono::milliseconds limit) {
  // Process ids are 32-bit: a larger one names no process, as the system says of unused ids.
  if (id <= 0 || id > static_cast<ProcessId>(UINT32_MAX)) return ProcessEnd::absent;
  const KernelHandle process(
      ::OpenProcess(SYNCHRONIZE, /*inheritHandle=*/FALSE, static_cast<DWORD>(id)));
  if (!process.valid()) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_INVALID_PARAMETER) return ProcessEnd::absent;
    return fail(win32Error(code, "OpenProcess " + std::to_string(id)));
  }
  const auto ms = static_cast<DWORD>(std::clamp<std::int64_t>(limit.count(), 0, INFINITE - 1));
  return ::WaitForSingleObject(process.get(), ms) == WAIT_OBJECT_0 ? ProcessEnd::ended
                                                                   : ProcessEnd::stillRunning;
}

}  // namespace kelvra
