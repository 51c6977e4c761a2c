#include "base/console.h"
#include "base/system_error.h"
#include "base/text_win.h"
#include "base/windows_include.h"

namespace kelvra {

namespace {

Status writeHandle(DWORD which, std::string_view data, std::string_view name) {
  const HANDLE h = ::GetStdHandle(which);
  // A windowed program started without redirection has no stream: nothing to write to.
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return {};
  DWORD mode = 0;
  // GetConsoleMode succeeds only on a console handle, so its result picks the path; the mode
  // itself is not used.
  if (::GetConsoleMode(h, &mode)) {
    // A console shows UTF-16; UTF-8 bytes would appear in the console's code page.
    auto wide = winText(data);
    if (!wide) return fail(wide.error());
    std::wstring_view rest = *wide;
    while (!rest.empty()) {
      DWORD written = 0;
      // Counted in UTF-16 units, not bytes: 10,000 units go out as 8192 and then 1808 when each
      // call takes its whole chunk.
      const DWORD chunk = rest.size() > 8192 ? 8192 : static_cast<DWORD>(rest.size());
      if (!::WriteConsoleW(h, rest.data(), chunk, &written, /*reserved=*/nullptr)) {
        return fail(win32Error(::GetLastError(), name));
      }
      // A success that wrote nothing would repeat forever, and a count above the chunk could take
      // remove_prefix past the end, so both end the loop with an error.
      if (written == 0 || written > chunk) return fail(win32Error(ERROR_WRITE_FAULT, name));
      rest.remove_prefix(written);
    }
    return {};
  }
  while (!data.empty()) {
    DWORD written = 0;
    // Capped before the cast, since a 64-bit size may not fit in a DWORD.
    const DWORD chunk = data.size() > 65536 ? 65536 : static_cast<DWORD>(data.size());
    if (!::WriteFile(h, data.data(), chunk, &written, /*overlapped=*/nullptr)) {
      return fail(win32Error(::GetLastError(), name));
    }
    if (written == 0 || written > chunk) return fail(win32Error(ERROR_WRITE_FAULT, name));
    data.remove_prefix(written);
  }
  return {};
}

}  // namespace

Status writeStdout(std::string_view utf8) {
  return writeHandle(STD_OUTPUT_HANDLE, utf8, "write stdout");
}

void writeStderr(std::string_view utf8) {
  (void)writeHandle(STD_ERROR_HANDLE, utf8, "write stderr");
}

bool stdoutIsTerminal() {
  const HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode);
}

// The console's own cursor positioning: escape sequences need Windows 10 and a console mode
// that older systems do not have.
Status redrawStdoutLines(std::span<const std::string> lines, std::size_t previous) {
  const HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(h, &info)) {
    return fail(win32Error(::GetLastError(), "console buffer info"));
  }
  const SHORT top = static_cast<SHORT>(info.dwCursorPosition.Y - static_cast<SHORT>(previous));
  if (!::SetConsoleCursorPosition(h, COORD{0, top < 0 ? SHORT{0} : top})) {
    return fail(win32Error(::GetLastError(), "console cursor"));
  }
  const std::size_t columns = info.dwSize.X > 1 ? static_cast<std::size_t>(info.dwSize.X) - 1 : 79;
  for (const std::string& line : lines) {
    auto wide = winText(line);
    if (!wide) return fail(wide.error());
    std::wstring text = std::move(*wide);
    text.resize(columns, L' ');  // cut, or padded over what the line showed before
    text += L"\n";
    DWORD written = 0;
    if (!::WriteConsoleW(h, text.data(), static_cast<DWORD>(text.size()), &written,
                         /*reserved=*/nullptr)) {
      return fail(win32Error(::GetLastError(), "write stdout"));
    }
  }
  return {};
}

void attachParentConsole() {
  const auto missing = [](DWORD which) {
    const HANDLE h = ::GetStdHandle(which);
    return h == nullptr || h == INVALID_HANDLE_VALUE;
  };
  if (!missing(STD_OUTPUT_HANDLE) && !missing(STD_ERROR_HANDLE)) return;
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;  // started without a console: stay silent
  for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    if (!missing(which)) continue;  // a redirected stream keeps its file or pipe
    const HANDLE console =
        ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      /*security=*/nullptr, OPEN_EXISTING, /*flags=*/0,
                      /*templateFile=*/nullptr);
    // The handle stays open as the process's standard stream for as long as it runs.
    if (console != INVALID_HANDLE_VALUE) (void)::SetStdHandle(which, console);
  }
}

}  // namespace kelvra
