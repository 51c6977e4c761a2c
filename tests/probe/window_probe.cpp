// Reads what a person would see in the program's windows, for the tests under Wine.
//
//   window_probe message-box TIMEOUT_MS
//     Waits for a message box (dialog class #32770), prints its title, its text and its icon
//     as UTF-8 lines "title=...", "text=...", "icon=shown|none", then presses OK.
//     Status 0 once a box was read and closed, 1 when none appeared in time.
//   window_probe question-box TIMEOUT_MS
//     Waits for a message box as message-box does and prints the same lines, then "buttons="
//     with the ids of its buttons among OK 1, Cancel 2, Yes 6 and No 7, and "yes=X Y" and
//     "no=X Y", the screen points at the centres of Yes and No. The box is left open, for the
//     test to answer with real input.
//   window_probe window TIMEOUT_MS
//     Waits for the updater's window (class KelvraUpdaterWindow) to be visible and prints it:
//     "title=", "program=" (the path of the process that owns it), "style=", "exstyle=", "window=",
//     "client=", "region=" (the region's box), "corner=" (the ellipse that rounds its corners),
//     "iconic=", "focus=" (the id of the control with the keyboard focus, -1 for none), "screen=",
//     "workarea=" (of the monitor that holds the pointer), "monitors=", "dpi=", then one line per
//     child in creation order: "child=INDEX class=... id=... visible=0|1 enabled=0|1 rect=L,T,R,B
//     font=FACE/HEIGHT/WEIGHT extent=W text=..." (rect in the window's client coordinates; W the
//     width of the text on one line in the control's font, -1 unread; the line breaks of a text of
//     several lines written as \n), and for each progress control a line "progress=INDEX pos=N
//     range=LOW,HIGH marquee=0|1" (PBM_GETPOS, PBM_GETRANGE, its style). "menu=1|0" says whether a
//     popup menu (class #32768) of the window's thread is shown, the system menu among them.
//   window_probe wait-alert TIMEOUT_MS
//     Watches the updater's process for alerts (EVENT_SYSTEM_ALERT, through an out-of-context
//     event hook): prints "hooked" once watching, then "alert=TEXT" with the text of the window
//     that raised the first one. Status 1 when none came in time or the hook could not be set.
//   window_probe wait-text INDEX TEXT TIMEOUT_MS
//     Waits until child INDEX shows TEXT (UTF-8); status 0, or 1 with its last text printed.
//   window_probe wait-change INDEX TIMEOUT_MS
//     Waits until child INDEX shows another text than at the start; prints the new one.
//   window_probe wait-gone TIMEOUT_MS
//     Waits until no such window is left; status 0, or 1 when one still is.
//   window_probe command ID
//     Sends WM_COMMAND with the id to the window, as a button would.
//   window_probe minimize
//     Minimises the window, as its taskbar button would.
//   window_probe restore
//     Restores the minimised window.
//   window_probe clipboard
//     Prints the text on the clipboard as it is, CR LF line breaks included; status 1 for none.
//   window_probe pixels X,Y ...
//     Prints "X,Y=#RRGGBB" for each point of the window's client area, as the screen shows it.
//   window_probe screenshot FILE.png
//     Writes the window's area of the screen (as far as the screen reaches) as a PNG file and
//     prints "colours=N", the number of different colours in it (at most 1000).
//   window_probe box-screenshot FILE.png
//     The same for the message box that is shown.
//   window_probe screenshot-pair FIRST.png SECOND.png MS
//     Two screenshots MS milliseconds apart; prints "changed=L,T,R,B", the box (client
//     coordinates, right and bottom exclusive) of the pixels that differ, or "changed=none".
//   window_probe repaint-pair FIRST.png SECOND.png MS
//     The same, but the window and its controls are told to repaint everything after the first
//     screenshot: "changed=none" when the screen showed what the window paints afresh, else the
//     box of what a stale paint had left.
//   window_probe paints MS
//     Counts for MS milliseconds the WM_PAINT messages the window and its children take, through
//     a message hook in the updater's process; prints "window=N", then "child=INDEX paints=N"
//     for each child. Status 1 when the hook could not be set.
//   window_probe hold-file FILE MS
//     Opens FILE for reading, sharing reading and writing but not deletion, as another program
//     that uses the file would; prints "held", keeps it open for MS milliseconds, then ends.
//   window_probe session
//     What a log-off that is then called off shows of the window: "awake=0|1" (whether the
//     window's thread keeps the system awake, read in the updater's process through the hook,
//     "awake=unread" when that fails), "reason=" (the reason registered against ending the
//     session, "none" without one, "unread" under Wine, which cannot read it back), then
//     "end-session=N", the window's answer to WM_QUERYENDSESSION; the window is then told that the
//     session goes on (WM_ENDSESSION FALSE).
//   window_probe end-session
//     A log-off: WM_QUERYENDSESSION, printed as "end-session=N", then WM_ENDSESSION with TRUE
//     when the window agreed (the session ends) or FALSE when it refused (it goes on).
//   window_probe command-session
//     The answer of the command line's hidden session window (-flash, app/session_hold.h) to
//     WM_QUERYENDSESSION, "end-session=N", after which it is told the session goes on
//     (WM_ENDSESSION FALSE); status 1 when no such window exists.
//   window_probe taskbar-created
//     Sends the window the shell's registered message "TaskbarButtonCreated", as the shell does
//     once the window's taskbar button exists.
//   window_probe setting-change
//     Sends the window WM_SETTINGCHANGE for SPI_SETHIGHCONTRAST, as Windows does when a
//     high-contrast theme is turned on or off.
//   window_probe sys-color-change
//     Sends the window WM_SYSCOLORCHANGE, as Windows does when the system's colours change.
//   window_probe set-sys-colors INDEX=RRGGBB ...
//     Sets system colours (COLOR_* indexes) with SetSysColors, which tells every window.
//   window_probe ended-pid
//     Starts a process that ends at once, waits for it and prints its id: the id of a process
//     that has ended.
//   window_probe live-pid MS
//     Prints its own id, then ends after MS milliseconds: a process that is still running.
//   window_probe open-for-write FILE
//     Tries to open FILE for writing, as another program that means to change it would; prints
//     "opened" (and closes it) or "refused CODE" with the system's error code.
//   window_probe echo-args OUT ARGS...
//     Writes what it was started with to the file OUT: for each of ARGS a line "crt=HEX" as the C
//     runtime's parser gave it, then a line "shell=HEX" for each as CommandLineToArgvW reads the
//     command line, HEX being the argument's UTF-8 bytes in hexadecimal. The file appears
//     complete, under its name, at once.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/session_hold.h"
#include "base/crypto.h"
#include "base/files.h"
#include "base/text_win.h"
#include "base/windows_include.h"

#include <commctrl.h>
#include <shellapi.h>

namespace {

constexpr int messageBoxTextId = 0xFFFF;  // the static control with the text
constexpr int messageBoxIconId = 0x0440;  // the static control with the icon
constexpr wchar_t updaterClass[] = L"KelvraUpdaterWindow";

using Clock = std::chrono::steady_clock;

std::string windowText(HWND window) {
  wchar_t buffer[1024] = {};
  const int length = ::GetWindowTextW(window, buffer, static_cast<int>(std::size(buffer)));
  return kelvra::fromWinText(std::wstring_view(buffer, static_cast<std::size_t>(length)));
}

std::string className(HWND window) {
  wchar_t buffer[256] = {};
  const int length = ::GetClassNameW(window, buffer, static_cast<int>(std::size(buffer)));
  return kelvra::fromWinText(std::wstring_view(buffer, static_cast<std::size_t>(length)));
}

// Whether the box shows an icon. Which one cannot be told from here: the icon handle belongs
// to the program's process, and Wine does not read another process's icon bitmaps.
std::string iconShown(HWND box) {
  const HWND control = ::GetDlgItem(box, messageBoxIconId);
  if (control == nullptr || !::IsWindowVisible(control)) return "none";
  return ::SendMessageW(control, STM_GETICON, 0, 0) != 0 ? "shown" : "none";
}

int messageBox(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // A box counts once it is shown: while it is being created its title and text are empty.
    if (const HWND box = ::FindWindowW(L"#32770", nullptr);
        box != nullptr && ::IsWindowVisible(box) && ::GetWindowTextLengthW(box) > 0) {
      std::printf("title=%s\n", windowText(box).c_str());
      const HWND text = ::GetDlgItem(box, messageBoxTextId);
      std::printf("text=%s\n", text ? windowText(text).c_str() : "");
      std::printf("icon=%s\n", iconShown(box).c_str());
      std::fflush(stdout);
      ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      return 0;
    }
    if (Clock::now() >= deadline) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The box that is shown, once it has its title.
HWND waitForBox(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (const HWND box = ::FindWindowW(L"#32770", nullptr);
        box != nullptr && ::IsWindowVisible(box) && ::GetWindowTextLengthW(box) > 0) {
      return box;
    }
    if (Clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int questionBox(int timeoutMs) {
  const HWND box = waitForBox(timeoutMs);
  if (box == nullptr) return 1;
  std::printf("title=%s\n", windowText(box).c_str());
  const HWND text = ::GetDlgItem(box, messageBoxTextId);
  std::printf("text=%s\n", text ? windowText(text).c_str() : "");
  std::printf("icon=%s\n", iconShown(box).c_str());
  std::string buttons;
  for (const int id : {IDOK, IDCANCEL, IDYES, IDNO}) {
    const HWND button = ::GetDlgItem(box, id);
    if (button == nullptr || !::IsWindowVisible(button)) continue;
    if (!buttons.empty()) buttons += ',';
    buttons += std::to_string(id);
    if (id == IDYES || id == IDNO) {
      RECT r = {};
      ::GetWindowRect(button, &r);
      std::printf("%s=%ld %ld\n", id == IDYES ? "yes" : "no", (r.left + r.right) / 2,
                  (r.top + r.bottom) / 2);
    }
  }
  std::printf("buttons=%s\n", buttons.c_str());
  return 0;
}

int holdFile(const wchar_t* file, int ms) {
  const HANDLE h = ::CreateFileW(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1;
  std::printf("held\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  ::CloseHandle(h);
  return 0;
}

int endedPid() {
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"window_probe exit";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started)) {
    return 1;
  }
  ::WaitForSingleObject(started.hProcess, INFINITE);
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  std::printf("%lu\n", started.dwProcessId);
  return 0;
}

int livePid(int ms) {
  std::printf("%lu\n", ::GetCurrentProcessId());
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return 0;
}

int openForWrite(const wchar_t* file) {
  const HANDLE h =
      ::CreateFileW(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::printf("refused %lu\n", ::GetLastError());
    return 0;
  }
  ::CloseHandle(h);
  std::printf("opened\n");
  return 0;
}

// Arguments from index 3 on, as both parsers saw them.
int echoArgs(int argc, wchar_t** argv) {
  std::string lines;
  for (int i = 3; i < argc; ++i) {
    lines += "crt=" + kelvra::hexEncode(kelvra::fromWinText(argv[i])) + "\n";
  }
  int count = 0;
  wchar_t** shell = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (shell == nullptr) return 1;
  for (int i = 3; i < count; ++i) {
    lines += "shell=" + kelvra::hexEncode(kelvra::fromWinText(shell[i])) + "\n";
  }
  ::LocalFree(shell);
  const std::filesystem::path out(argv[2]);
  std::filesystem::path partial = out;
  partial += L".partial";
  if (!kelvra::writeNewFile(partial, lines)) return 1;
  return kelvra::renamePath(partial, out) ? 0 : 1;
}

// The path of the program that owns the window.
std::string owningProgram(HWND window) {
  DWORD id = 0;
  ::GetWindowThreadProcessId(window, &id);
  const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (process == nullptr) return "";
  wchar_t path[MAX_PATH * 4] = {};
  DWORD size = static_cast<DWORD>(std::size(path));
  const bool read = ::QueryFullProcessImageNameW(process, 0, path, &size) != 0;
  ::CloseHandle(process);
  return read ? kelvra::fromWinText(std::wstring_view(path, size)) : "";
}

HWND updaterWindow() {
  const HWND window = ::FindWindowW(updaterClass, nullptr);
  return window != nullptr && ::IsWindowVisible(window) ? window : nullptr;
}

// A probe that reads nothing says why on standard error, which the tests put in their log.
HWND updaterWindowOrSay() {
  const HWND window = updaterWindow();
  if (window == nullptr) {
    std::fprintf(stderr, "no visible updater window (FindWindowW: %s)\n",
                 ::FindWindowW(updaterClass, nullptr) != nullptr ? "found, hidden" : "none");
  }
  return window;
}

HWND waitForWindow(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (const HWND window = updaterWindow()) return window;
    if (Clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The children in creation order: each new child goes below those made before it.
std::vector<HWND> children(HWND window) {
  std::vector<HWND> out;
  for (HWND child = ::GetWindow(window, GW_CHILD); child != nullptr;
       child = ::GetWindow(child, GW_HWNDNEXT)) {
    out.push_back(child);
  }
  return out;
}

// A text of several lines on the report's one line: each CR LF becomes the two characters \n.
std::string oneLine(std::string text) {
  for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) {
    text.replace(at, 2, "\\n");
  }
  return text;
}

std::string rectText(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

// Asks the hook library beside the probe, inside the updater's process, for what only that
// process can see: the hook answers the registered message `name` by writing text, at most
// `size` bytes, into the shared memory of the same name. Empty when that fails.
std::string askHook(HWND window, const wchar_t* name, DWORD size) {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring hookPath(path, n);
  hookPath = hookPath.substr(0, hookPath.find_last_of(L"\\/") + 1) + L"window_probe_hook.dll";
  HMODULE hook = ::LoadLibraryW(hookPath.c_str());
  const auto proc =
      hook != nullptr
          ? reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(::GetProcAddress(hook, "probeHook")))
          : nullptr;
  HANDLE mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size,
                                        (std::wstring(L"Local\\") + name).c_str());
  std::string answer;
  if (proc != nullptr && mapping != nullptr) {
    HHOOK installed = ::SetWindowsHookExW(WH_CALLWNDPROC, proc, hook,
                                          ::GetWindowThreadProcessId(window, nullptr));
    if (installed != nullptr) {
      ::SendMessageW(window, ::RegisterWindowMessageW(name), 0, 0);
      ::UnhookWindowsHookEx(installed);
    }
    if (const auto* text =
            static_cast<const char*>(::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size))) {
      answer.assign(text, strnlen(text, size));
      ::UnmapViewOfFile(text);
    }
  }
  if (mapping != nullptr) ::CloseHandle(mapping);
  return answer;
}

// Face, height and weight of each child's font, by index; empty when they could not be read.
std::vector<std::string> childFonts(HWND window) {
  const std::string all = askHook(window, L"KelvraProbeFonts", 65536);
  std::vector<std::string> fonts;
  for (std::size_t pos = 0; pos < all.size();) {
    const std::size_t end = all.find('\n', pos);
    const std::string line = all.substr(pos, end - pos);
    const std::size_t space = line.find(' ');
    if (space != std::string::npos) fonts.push_back(line.substr(space + 1));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return fonts;
}

int paints(int milliseconds) {
  const HWND window = ::FindWindowW(updaterClass, nullptr);
  if (window == nullptr) return 1;
  constexpr int slots = 64;
  HANDLE mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        slots * sizeof(LONG), L"Local\\KelvraProbePaints");
  auto* counts = mapping != nullptr ? static_cast<LONG*>(::MapViewOfFile(
                                          mapping, FILE_MAP_ALL_ACCESS, 0, 0, slots * sizeof(LONG)))
                                    : nullptr;
  wchar_t path[MAX_PATH] = {};
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring hookPath(path, n);
  hookPath = hookPath.substr(0, hookPath.find_last_of(L"\\/") + 1) + L"window_probe_hook.dll";
  HMODULE hook = ::LoadLibraryW(hookPath.c_str());
  const auto proc = hook != nullptr ? reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(
                                          ::GetProcAddress(hook, "probePaintHook")))
                                    : nullptr;
  HHOOK installed = counts != nullptr && proc != nullptr
                        ? ::SetWindowsHookExW(WH_GETMESSAGE, proc, hook,
                                              ::GetWindowThreadProcessId(window, nullptr))
                        : nullptr;
  if (installed == nullptr) {
    std::fputs("the message hook could not be set\n", stderr);
    return 1;
  }
  // The hook library is loaded into the updater when its thread next takes a message; the
  // counting starts once the hook has run there.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (counts[slots - 1] == 0 && Clock::now() < deadline) {
    ::PostMessageW(window, WM_NULL, 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (counts[slots - 1] == 0) {
    ::UnhookWindowsHookEx(installed);
    std::fputs("the message hook did not run in the updater\n", stderr);
    return 1;
  }
  std::fill(counts, counts + slots - 1, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  ::UnhookWindowsHookEx(installed);
  std::printf("window=%ld\n", counts[0]);
  const std::vector<HWND> kids = children(window);
  for (std::size_t i = 0; i < kids.size() && i + 2 < slots; ++i) {
    std::printf("child=%zu paints=%ld\n", i, counts[i + 1]);
  }
  ::UnmapViewOfFile(counts);
  ::CloseHandle(mapping);
  return 0;
}

// The size of the ellipse that rounds the window's corners: the N for which the window's region
// is exactly CreateRoundRectRgn(0, 0, width + 1, height + 1, N, N) within the window's own
// rectangle, to which the system clips it; -1 when none fits.
int cornerSize(HWND window) {
  RECT client = {};
  ::GetClientRect(window, &client);
  HRGN actual = ::CreateRectRgn(0, 0, 0, 0);
  HRGN box = ::CreateRectRgn(0, 0, client.right, client.bottom);
  int found = -1;
  if (::GetWindowRgn(window, actual) != ERROR) {
    for (int n = 0; n <= 200 && found < 0; ++n) {
      HRGN candidate = ::CreateRoundRectRgn(0, 0, client.right + 1, client.bottom + 1, n, n);
      ::CombineRgn(candidate, candidate, box, RGN_AND);
      if (::EqualRgn(actual, candidate)) found = n;
      ::DeleteObject(candidate);
    }
  }
  ::DeleteObject(actual);
  ::DeleteObject(box);
  return found;
}

// A popup menu of the window's thread on the screen: the system menu, for one.
bool menuShown(HWND window) {
  const DWORD thread = ::GetWindowThreadProcessId(window, nullptr);
  for (HWND menu = ::FindWindowExW(nullptr, nullptr, L"#32768", nullptr); menu != nullptr;
       menu = ::FindWindowExW(nullptr, menu, L"#32768", nullptr)) {
    if (::IsWindowVisible(menu) && ::GetWindowThreadProcessId(menu, nullptr) == thread) return true;
  }
  return false;
}

int describe(int timeoutMs) {
  const HWND window = waitForWindow(timeoutMs);
  if (window == nullptr) return 1;
  RECT r = {};
  std::printf("title=%s\n", windowText(window).c_str());
  std::printf("program=%s\n", owningProgram(window).c_str());
  std::printf("style=0x%08lX\n", static_cast<unsigned long>(::GetWindowLongW(window, GWL_STYLE)));
  std::printf("exstyle=0x%08lX\n",
              static_cast<unsigned long>(::GetWindowLongW(window, GWL_EXSTYLE)));
  ::GetWindowRect(window, &r);
  std::printf("window=%s\n", rectText(r).c_str());
  ::GetClientRect(window, &r);
  std::printf("client=%s\n", rectText(r).c_str());
  const int region = ::GetWindowRgnBox(window, &r);
  std::printf("region=%s\n", region == ERROR ? "none" : rectText(r).c_str());
  std::printf("corner=%d\n", cornerSize(window));
  std::printf("iconic=%d\n", ::IsIconic(window) ? 1 : 0);
  std::printf("menu=%d\n", menuShown(window) ? 1 : 0);
  GUITHREADINFO gui{};
  gui.cbSize = sizeof gui;
  const bool known = ::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &gui) != 0;
  std::printf("focus=%d\n", known && gui.hwndFocus != nullptr ? ::GetDlgCtrlID(gui.hwndFocus) : -1);
  std::printf("screen=%d,%d\n", ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN));
  // The work area of the monitor that holds the pointer, as the window is placed in it.
  POINT pointer = {};
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  if (::GetCursorPos(&pointer) &&
      ::GetMonitorInfoW(::MonitorFromPoint(pointer, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
    std::printf("workarea=%s\n", rectText(monitor.rcWork).c_str());
  }
  std::printf("monitors=%d\n", ::GetSystemMetrics(SM_CMONITORS));
  if (HDC screen = ::GetDC(nullptr)) {
    std::printf("dpi=%d\n", ::GetDeviceCaps(screen, LOGPIXELSX));
    ::ReleaseDC(nullptr, screen);
  }
  const std::vector<std::string> fonts = childFonts(window);
  std::size_t index = 0;
  for (HWND child : children(window)) {
    // "FACE/HEIGHT/WEIGHT EXTENT", the face possibly with spaces of its own.
    const std::string read = index < fonts.size() ? fonts[index] : "unread -1";
    const std::size_t last = read.rfind(' ');
    const std::string font = last == std::string::npos ? read : read.substr(0, last);
    const std::string extent = last == std::string::npos ? "-1" : read.substr(last + 1);
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
    std::printf(
        "child=%zu class=%s id=%d visible=%d enabled=%d rect=%s font=%s extent=%s text=%s\n",
        index++, className(child).c_str(), ::GetDlgCtrlID(child), ::IsWindowVisible(child) ? 1 : 0,
        ::IsWindowEnabled(child) ? 1 : 0, rectText(r).c_str(), font.c_str(), extent.c_str(),
        oneLine(windowText(child)).c_str());
  }
  index = 0;
  for (HWND child : children(window)) {
    if (className(child) == "msctls_progress32") {
      // Without a record, which would not cross into the other process, PBM_GETRANGE answers
      // one limit at a time.
      const auto pos = ::SendMessageW(child, PBM_GETPOS, 0, 0);
      const auto low = ::SendMessageW(child, PBM_GETRANGE, TRUE, 0);
      const auto high = ::SendMessageW(child, PBM_GETRANGE, FALSE, 0);
      std::printf("progress=%zu pos=%ld range=%ld,%ld marquee=%d\n", index, static_cast<long>(pos),
                  static_cast<long>(low), static_cast<long>(high),
                  (::GetWindowLongW(child, GWL_STYLE) & PBS_MARQUEE) != 0 ? 1 : 0);
    }
    ++index;
  }
  std::fflush(stdout);
  return 0;
}

HWND alerted = nullptr;

void CALLBACK onAlert(HWINEVENTHOOK, DWORD, HWND window, LONG, LONG, DWORD, DWORD) {
  if (alerted == nullptr) alerted = window;
}

int waitAlert(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const HWND window = waitForWindow(timeoutMs);
  if (window == nullptr) return 1;
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  HWINEVENTHOOK hook = ::SetWinEventHook(EVENT_SYSTEM_ALERT, EVENT_SYSTEM_ALERT, nullptr, &onAlert,
                                         process, 0, WINEVENT_OUTOFCONTEXT);
  if (hook == nullptr) return 1;
  std::printf("hooked\n");
  std::fflush(stdout);
  // Out-of-context events come as messages to this thread.
  while (alerted == nullptr && Clock::now() < deadline) {
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
  }
  ::UnhookWinEvent(hook);
  if (alerted == nullptr) return 1;
  std::printf("alert=%s\n", windowText(alerted).c_str());
  std::fflush(stdout);
  return 0;
}

std::string childText(int index) {
  const HWND window = updaterWindow();
  if (window == nullptr) return {};
  const std::vector<HWND> all = children(window);
  return index >= 0 && index < static_cast<int>(all.size()) ? windowText(all[index]) : "";
}

int waitText(int index, const std::string& text, int timeoutMs, bool change) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const std::string first = childText(index);
  for (;;) {
    const std::string now = childText(index);
    if (change ? now != first : now == text) {
      std::printf("%s\n", now.c_str());
      return 0;
    }
    if (Clock::now() >= deadline) {
      std::printf("%s\n", now.c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

int waitGone(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (::FindWindowW(updaterClass, nullptr) != nullptr) {
    if (Clock::now() >= deadline) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

int command(int id) {
  const HWND window = updaterWindow();
  if (window == nullptr) return 1;
  ::SendMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
  return 0;
}

// The window's area of the screen as 0x00RRGGBB words, rows top down.
bool capture(HWND window, RECT& area, std::vector<std::uint32_t>& pixels) {
  ::GetWindowRect(window, &area);
  // Only what the screen shows: a window larger than the screen is cut at its edges (reading
  // beyond them gave a black picture).
  const RECT screenArea = {0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  if (!::IntersectRect(&area, &area, &screenArea)) {
    std::fprintf(stderr, "capture: window %ld,%ld,%ld,%ld is off the screen\n", area.left, area.top,
                 area.right, area.bottom);
    return false;
  }
  const int w = area.right - area.left;
  const int h = area.bottom - area.top;
  HDC screen = ::GetDC(nullptr);
  if (screen == nullptr) return false;
  HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = false;
  if (memory == nullptr || bitmap == nullptr) {
    std::fprintf(stderr, "capture: no memory DC or bitmap for %dx%d, error %lu\n", w, h,
                 ::GetLastError());
  }
  if (memory != nullptr && bitmap != nullptr) {
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    ok = ::BitBlt(memory, 0, 0, w, h, screen, area.left, area.top, SRCCOPY) != 0;
    if (!ok) std::fprintf(stderr, "capture: BitBlt failed, error %lu\n", ::GetLastError());
    ::GdiFlush();
    const auto* words = static_cast<const std::uint32_t*>(bits);
    pixels.assign(words, words + static_cast<std::size_t>(w) * h);
    ::SelectObject(memory, old);
  }
  if (bitmap != nullptr) ::DeleteObject(bitmap);
  if (memory != nullptr) ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  for (auto& p : pixels) p &= 0xFFFFFF;
  return ok;
}

int pixelsAt(const std::vector<std::string>& points) {
  const HWND window = updaterWindowOrSay();
  if (window == nullptr) return 1;
  RECT area = {};
  std::vector<std::uint32_t> pixels;
  if (!capture(window, area, pixels)) return 1;
  POINT origin = {0, 0};
  ::ClientToScreen(window, &origin);
  const int w = area.right - area.left;
  for (const std::string& point : points) {
    const auto comma = point.find(',');
    if (comma == std::string::npos) return 2;
    const int x = std::stoi(point.substr(0, comma)) + origin.x - area.left;
    const int y = std::stoi(point.substr(comma + 1)) + origin.y - area.top;
    if (x < 0 || y < 0 || x >= w || y >= area.bottom - area.top) return 2;
    std::printf("%s=#%06X\n", point.c_str(), pixels[static_cast<std::size_t>(y) * w + x]);
  }
  return 0;
}

// PNG with stored (uncompressed) deflate blocks: no compression library needed, and the files
// stay small enough for a window.
std::uint32_t crc32(const unsigned char* data, std::size_t size, std::uint32_t crc = 0) {
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void putWord(std::string& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}

void chunk(std::string& out, const char* type, const std::string& data) {
  putWord(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  putWord(out, crc32(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
}

std::string png(int w, int h, const std::vector<std::uint32_t>& pixels) {
  std::string raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < w; ++x) {
      const std::uint32_t p = pixels[static_cast<std::size_t>(y) * w + x];
      raw.push_back(static_cast<char>(p >> 16));
      raw.push_back(static_cast<char>(p >> 8));
      raw.push_back(static_cast<char>(p));
    }
  }
  std::string z = {'\x78', '\x01'};
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  for (std::size_t pos = 0; pos < raw.size() || pos == 0; pos += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
    z.push_back(pos + n >= raw.size() ? 1 : 0);
    z.push_back(static_cast<char>(n & 0xFF));
    z.push_back(static_cast<char>(n >> 8));
    z.push_back(static_cast<char>(~n & 0xFF));
    z.push_back(static_cast<char>((~n >> 8) & 0xFF));
    z.append(raw, pos, n);
    if (raw.empty()) break;
  }
  putWord(z, (b << 16) | a);
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string header;
  putWord(header, static_cast<std::uint32_t>(w));
  putWord(header, static_cast<std::uint32_t>(h));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", "");
  return out;
}

bool writePng(const std::wstring& file, const RECT& area,
              const std::vector<std::uint32_t>& pixels) {
  const std::string bytes = png(area.right - area.left, area.bottom - area.top, pixels);
  FILE* out = _wfopen(file.c_str(), L"wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && written;
}

// The updater's window, or with `box` the message box that is shown.
int screenshot(const std::wstring& file, bool box = false) {
  const HWND window = box ? waitForBox(0) : updaterWindowOrSay();
  if (window == nullptr) return 1;
  RECT area = {};
  std::vector<std::uint32_t> pixels;
  if (!capture(window, area, pixels)) return 1;
  if (!writePng(file, area, pixels)) {
    std::fprintf(stderr, "screenshot: the file could not be written\n");
    return 1;
  }
  // A picture of one colour shows nothing of the window: the tests refuse it.
  std::set<std::uint32_t> colours;
  for (const std::uint32_t p : pixels) {
    if (colours.insert(p).second && colours.size() >= 1000) break;
  }
  std::printf("colours=%zu\n", colours.size());
  return 0;
}

// Two screenshots MS apart; prints the box of the pixels that differ, in client coordinates.
int screenshotPair(const std::wstring& first, const std::wstring& second, int milliseconds,
                   bool repaint = false) {
  const HWND window = updaterWindow();
  if (window == nullptr) return 1;
  RECT area = {}, later = {};
  std::vector<std::uint32_t> before, after;
  if (!capture(window, area, before)) return 1;
  if (repaint) {
    ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  if (!capture(window, later, after) || !::EqualRect(&area, &later)) return 1;
  if (!writePng(first, area, before) || !writePng(second, area, after)) return 1;
  POINT origin = {0, 0};
  ::ClientToScreen(window, &origin);
  const int w = area.right - area.left;
  const int h = area.bottom - area.top;
  RECT box = {w, h, -1, -1};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      if (before[i] == after[i]) continue;
      box = {std::min<LONG>(box.left, x), std::min<LONG>(box.top, y),
             std::max<LONG>(box.right, x + 1), std::max<LONG>(box.bottom, y + 1)};
    }
  }
  if (box.right < 0) {
    std::puts("changed=none");
    return 0;
  }
  const int dx = area.left - origin.x;
  const int dy = area.top - origin.y;
  std::printf("changed=%ld,%ld,%ld,%ld\n", box.left + dx, box.top + dy, box.right + dx,
              box.bottom + dy);
  return 0;
}

// Whether the window's thread keeps the system awake: "1", "0", or empty when it could not be
// read.
std::string awakeState(HWND window) {
  const std::string all = askHook(window, L"KelvraProbeSession", 64);
  return all.rfind("awake=", 0) == 0 && all.size() > 6 ? all.substr(6, 1) : "";
}

// WM_QUERYENDSESSION as the system sends it at a log-off; the window's answer, or -1 when it
// gave none in time.
LRESULT queryEndSession(HWND window) {
  DWORD_PTR answer = 0;
  if (::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 10000,
                            &answer) == 0) {
    return -1;
  }
  return static_cast<LRESULT>(answer);
}

int session() {
  const HWND window = updaterWindow();
  if (window == nullptr) return 1;
  const std::string awake = awakeState(window);
  std::printf("awake=%s\n", awake.empty() ? "unread" : awake.c_str());
  // Wine exports ShutdownBlockReasonQuery as a stub that ends the process when called.
  const bool wine =
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  wchar_t reason[512] = {};
  DWORD length = static_cast<DWORD>(std::size(reason));
  if (wine) {
    std::printf("reason=unread\n");
  } else if (::ShutdownBlockReasonQuery(window, reason, &length)) {
    std::printf("reason=%s\n", kelvra::fromWinText(reason).c_str());
  } else {
    std::printf("reason=none\n");
  }
  std::printf("end-session=%lld\n", static_cast<long long>(queryEndSession(window)));
  ::SendMessageTimeoutW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF, SMTO_NORMAL, 10000,
                        nullptr);
  return 0;
}

int commandSession() {
  const HWND window = ::FindWindowW(kelvra::sessionHoldClass, nullptr);
  if (window == nullptr) return 1;
  std::printf("end-session=%lld\n", static_cast<long long>(queryEndSession(window)));
  ::SendMessageTimeoutW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF, SMTO_NORMAL, 10000,
                        nullptr);
  return 0;
}

int endSession() {
  const HWND window = updaterWindow();
  if (window == nullptr) return 1;
  const LRESULT answer = queryEndSession(window);
  std::printf("end-session=%lld\n", static_cast<long long>(answer));
  // The window may be gone before the call returns: its answer is not waited for.
  ::SendMessageTimeoutW(window, WM_ENDSESSION, answer > 0 ? TRUE : FALSE, ENDSESSION_LOGOFF,
                        SMTO_NORMAL, 10000, nullptr);
  return 0;
}

// The text on the clipboard, as it was put there (line breaks included).
int clipboard() {
  if (!::OpenClipboard(nullptr)) return 1;
  int status = 1;
  if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT); data != nullptr) {
    if (const auto* text = static_cast<const wchar_t*>(::GlobalLock(data))) {
      std::fputs(kelvra::fromWinText(text).c_str(), stdout);
      ::GlobalUnlock(data);
      status = 0;
    }
  }
  ::CloseClipboard();
  return status;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Every line reaches the test at once: a probe that ends early still shows how far it got.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const std::wstring_view what = argc > 1 ? argv[1] : L"";
  if (argc == 3 && what == L"message-box") return messageBox(std::stoi(argv[2]));
  if (argc == 3 && what == L"question-box") return questionBox(std::stoi(argv[2]));
  if (argc == 4 && what == L"hold-file") return holdFile(argv[2], std::stoi(argv[3]));
  if (argc == 2 && what == L"ended-pid") return endedPid();
  if (argc == 3 && what == L"live-pid") return livePid(std::stoi(argv[2]));
  if (argc == 3 && what == L"open-for-write") return openForWrite(argv[2]);
  if (argc >= 3 && what == L"echo-args") return echoArgs(argc, argv);
  if (argc == 2 && what == L"session") return session();
  if (argc == 2 && what == L"end-session") return endSession();
  if (argc == 2 && what == L"command-session") return commandSession();
  if (argc == 2 && what == L"taskbar-created") {
    const HWND window = updaterWindow();
    return window != nullptr &&
                   ::SendMessageTimeoutW(window, ::RegisterWindowMessageW(L"TaskbarButtonCreated"),
                                         0, 0, SMTO_NORMAL, 10000, nullptr) != 0
               ? 0
               : 1;
  }
  if (argc == 2 && (what == L"setting-change" || what == L"sys-color-change")) {
    // What Windows sends when a high-contrast theme is turned on or off, or its colours change.
    const HWND window = updaterWindow();
    const bool setting = what == L"setting-change";
    return window != nullptr &&
                   ::SendMessageTimeoutW(window, setting ? WM_SETTINGCHANGE : WM_SYSCOLORCHANGE,
                                         setting ? SPI_SETHIGHCONTRAST : 0, 0, SMTO_NORMAL, 10000,
                                         nullptr) != 0
               ? 0
               : 1;
  }
  if (argc >= 3 && what == L"set-sys-colors") {
    // INDEX=RRGGBB ...: SetSysColors, as the colours page of the system's settings does.
    std::vector<int> indexes;
    std::vector<COLORREF> colors;
    for (int i = 2; i < argc; ++i) {
      const std::wstring item = argv[i];
      const std::size_t equals = item.find(L'=');
      if (equals == std::wstring::npos) return 2;
      const unsigned long rgb = std::wcstoul(item.c_str() + equals + 1, nullptr, 16);
      indexes.push_back(std::stoi(item.substr(0, equals)));
      colors.push_back(RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
    }
    return ::SetSysColors(static_cast<int>(indexes.size()), indexes.data(), colors.data()) ? 0 : 1;
  }
  if (argc == 2 && what == L"exit") return 0;
  if (argc == 3 && what == L"window") return describe(std::stoi(argv[2]));
  if (argc == 5 && what == L"wait-text") {
    return waitText(std::stoi(argv[2]), kelvra::fromWinText(argv[3]), std::stoi(argv[4]), false);
  }
  if (argc == 4 && what == L"wait-change") {
    return waitText(std::stoi(argv[2]), {}, std::stoi(argv[3]), true);
  }
  if (argc == 3 && what == L"wait-gone") return waitGone(std::stoi(argv[2]));
  if (argc == 3 && what == L"wait-alert") return waitAlert(std::stoi(argv[2]));
  if (argc == 3 && what == L"command") return command(std::stoi(argv[2]));
  if (argc == 2 && what == L"minimize") {
    const HWND window = ::FindWindowW(updaterClass, nullptr);
    return window != nullptr && ::ShowWindow(window, SW_MINIMIZE) >= 0 ? 0 : 1;
  }
  if (argc == 2 && what == L"clipboard") return clipboard();
  if (argc == 2 && what == L"restore") {
    const HWND window = ::FindWindowW(updaterClass, nullptr);
    return window != nullptr && ::ShowWindow(window, SW_RESTORE) >= 0 ? 0 : 1;
  }
  if (argc >= 3 && what == L"pixels") {
    std::vector<std::string> points;
    for (int i = 2; i < argc; ++i) points.push_back(kelvra::fromWinText(argv[i]));
    return pixelsAt(points);
  }
  if (argc == 3 && what == L"screenshot") return screenshot(argv[2]);
  if (argc == 3 && what == L"box-screenshot") return screenshot(argv[2], true);
  if (argc == 3 && what == L"paints") return paints(std::stoi(argv[2]));
  if (argc == 5 && what == L"screenshot-pair") {
    return screenshotPair(argv[2], argv[3], std::stoi(argv[4]));
  }
  if (argc == 5 && what == L"repaint-pair") {
    return screenshotPair(argv[2], argv[3], std::stoi(argv[4]), true);
  }
  std::fputs(
      "usage: window_probe message-box|question-box|window|wait-text|wait-change|wait-gone|"
      "command|pixels|screenshot|box-screenshot|screenshot-pair|paints|hold-file|ended-pid|"
      "session|end-session|taskbar-created|setting-change|sys-color-change|set-sys-colors ...\n",
      stderr);
  return 2;
}
