// Reads what a person would see in the program's windows, for the tests under Wine.
//
//   window_probe message-box TIMEOUT_MS
//     Waits for a message box (dialog class #32770), prints its title, its text and its icon
//     as UTF-8 lines "title=...", "text=...", "icon=shown|none", then presses OK.
//     Status 0 once a box was read and closed, 1 when none appeared in time.
#include "base/text_win.h"
#include "base/windows_include.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

constexpr int messageBoxTextId = 0xFFFF;  // the static control with the text
constexpr int messageBoxIconId = 0x0440;  // the static control with the icon

std::string windowText(HWND window) {
  wchar_t buffer[1024] = {};
  const int length = ::GetWindowTextW(window, buffer, static_cast<int>(std::size(buffer)));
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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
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
    if (std::chrono::steady_clock::now() >= deadline) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wstring_view(argv[1]) == L"message-box") {
    return messageBox(std::stoi(argv[2]));
  }
  std::fputs("usage: window_probe message-box TIMEOUT_MS\n", stderr);
  return 2;
}
