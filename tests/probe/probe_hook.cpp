// Loaded into the updater's process by window_probe (through a window hook), to read what only
// that process can: the fonts of the window's controls. GDI objects belong to the process that
// made them, so another process cannot ask a font handle for its face and height.
//
// On the registered message "KelvraProbeFonts" sent to the window, writes one line per child
// in creation order, "INDEX FACE/HEIGHT/WEIGHT" (or "INDEX none"), into the shared memory
// "Local\KelvraProbeFonts" that the probe created.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/windows_include.h"

namespace {

constexpr wchar_t sharedName[] = L"Local\\KelvraProbeFonts";
constexpr std::size_t sharedSize = 65536;

void writeFonts(HWND window) {
  HANDLE mapping = ::OpenFileMappingW(FILE_MAP_WRITE, FALSE, sharedName);
  if (mapping == nullptr) return;
  auto* out = static_cast<char*>(::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sharedSize));
  if (out != nullptr) {
    std::string text;
    int index = 0;
    for (HWND child = ::GetWindow(window, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
      const auto font = reinterpret_cast<HFONT>(::SendMessageW(child, WM_GETFONT, 0, 0));
      LOGFONTW log = {};
      char line[160];
      if (font != nullptr && ::GetObjectW(font, sizeof log, &log) != 0) {
        char face[LF_FACESIZE * 3] = {};
        ::WideCharToMultiByte(CP_UTF8, 0, log.lfFaceName, -1, face, sizeof face, nullptr, nullptr);
        std::snprintf(line, sizeof line, "%d %s/%ld/%ld\n", index, face, log.lfHeight,
                      log.lfWeight);
      } else {
        std::snprintf(line, sizeof line, "%d none\n", index);
      }
      text += line;
      ++index;
    }
    text.resize(std::min(text.size(), sharedSize - 1));
    std::memcpy(out, text.c_str(), text.size() + 1);
    ::UnmapViewOfFile(out);
  }
  ::CloseHandle(mapping);
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK
    probeHook(int code, WPARAM wParam, LPARAM lParam) {
  static const UINT fontsMessage = ::RegisterWindowMessageW(L"KelvraProbeFonts");
  if (code == HC_ACTION) {
    const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (sent->message == fontsMessage) writeFonts(sent->hwnd);
  }
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}
