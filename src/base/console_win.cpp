/*
 * Sends UTF-8 text to the process's standard streams: converted to UTF-16 for a console, as
 * unchanged bytes for a file or pipe, in chunks until nothing is left.
 */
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

}  // namespace kelvra
