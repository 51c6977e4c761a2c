// Loaded into the updater's process by window_probe (through a window hook), to read what only
// that process can: the fonts of the window's controls. GDI objects belong to the process that
// made them, so another process cannot ask a font handle for its face and height.
//
// On the registered message "KelvraProbeFonts" sent to the window, writes one line per child
// in creation order, "INDEX FACE/HEIGHT/WEIGHT EXTENT" (or "INDEX none EXTENT"), into the shared
// memory "Local\KelvraProbeFonts" that the probe created. EXTENT is the width in pixels of the
// child's text on one line in its font.
//
// As a message hook, counts the WM_PAINT messages the window and each of its children take
// from the queue, in the shared memory "Local\KelvraProbePaints": slot 0 for the window,
// slot INDEX + 1 for the child of that creation index; the last slot is set once the hook runs.
//
// On the registered message "KelvraProbeSession", writes "awake=1" when the window's thread
// keeps the system awake (ES_CONTINUOUS with ES_SYSTEM_REQUIRED), else "awake=0", into the
// shared memory "Local\KelvraProbeSession". That state belongs to the thread, so only code on
// the window's thread can read it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/windows_include.h"

namespace {

constexpr wchar_t sharedName[] = L"Local\\KelvraProbeFonts";
constexpr std::size_t sharedSize = 65536;
constexpr wchar_t paintsName[] = L"Local\\KelvraProbePaints";
constexpr int paintSlots = 64;
constexpr wchar_t sessionName[] = L"Local\\KelvraProbeSession";
constexpr std::size_t sessionSize = 64;

long textExtent(HWND child, HFONT font) {
  wchar_t text[1024] = {};
  const int length = ::GetWindowTextW(child, text, static_cast<int>(std::size(text)));
  HDC dc = ::GetDC(child);
  if (dc == nullptr) return -1;
  HGDIOBJ old = font != nullptr ? ::SelectObject(dc, font) : nullptr;
  SIZE size = {};
  const bool measured = ::GetTextExtentPoint32W(dc, text, length, &size) != 0;
  if (old != nullptr) ::SelectObject(dc, old);
  ::ReleaseDC(child, dc);
  return measured ? size.cx : -1;
}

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
      const long extent = textExtent(child, font);
      LOGFONTW log = {};
      char line[160];
      if (font != nullptr && ::GetObjectW(font, sizeof log, &log) != 0) {
        char face[LF_FACESIZE * 3] = {};
        ::WideCharToMultiByte(CP_UTF8, 0, log.lfFaceName, -1, face, sizeof face, nullptr, nullptr);
        std::snprintf(line, sizeof line, "%d %s/%ld/%ld %ld\n", index, face, log.lfHeight,
                      log.lfWeight, extent);
      } else {
        std::snprintf(line, sizeof line, "%d none %ld\n", index, extent);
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

void writeSession() {
  // Without ES_CONTINUOUS the call only resets the idle timer and leaves the lasting state as it
  // was; its result is that state.
  const EXECUTION_STATE state = ::SetThreadExecutionState(ES_SYSTEM_REQUIRED);
  const EXECUTION_STATE awake = ES_CONTINUOUS | ES_SYSTEM_REQUIRED;
  HANDLE mapping = ::OpenFileMappingW(FILE_MAP_WRITE, FALSE, sessionName);
  if (mapping == nullptr) return;
  if (auto* out = static_cast<char*>(::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sessionSize))) {
    std::snprintf(out, sessionSize, "awake=%d\n", (state & awake) == awake ? 1 : 0);
    ::UnmapViewOfFile(out);
  }
  ::CloseHandle(mapping);
}

// The slot of a window: 0 for a top-level window, INDEX + 1 for a child, -1 when out of range.
int paintSlot(HWND window) {
  const HWND parent = ::GetParent(window);
  if (parent == nullptr) return 0;
  int index = 0;
  for (HWND child = ::GetWindow(parent, GW_CHILD); child != nullptr;
       child = ::GetWindow(child, GW_HWNDNEXT), ++index) {
    if (child == window) return index + 1 < paintSlots ? index + 1 : -1;
  }
  return -1;
}

void countPaint(HWND window) {
  static LONG* counts = [] {
    HANDLE mapping = ::OpenFileMappingW(FILE_MAP_WRITE, FALSE, paintsName);
    return mapping == nullptr ? nullptr
                              : static_cast<LONG*>(::MapViewOfFile(
                                    mapping, FILE_MAP_WRITE, 0, 0, paintSlots * sizeof(LONG)));
  }();
  if (counts == nullptr) return;
  counts[paintSlots - 1] = 1;
  if (window == nullptr) return;
  const int slot = paintSlot(window);
  if (slot >= 0 && slot < paintSlots - 1) ::InterlockedIncrement(&counts[slot]);
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK
    probePaintHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION && wParam == PM_REMOVE) {
    const auto* taken = reinterpret_cast<const MSG*>(lParam);
    countPaint(taken->message == WM_PAINT ? taken->hwnd : nullptr);
  }
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

extern "C" __declspec(dllexport) LRESULT CALLBACK
    probeHook(int code, WPARAM wParam, LPARAM lParam) {
  static const UINT fontsMessage = ::RegisterWindowMessageW(L"KelvraProbeFonts");
  static const UINT sessionMessage = ::RegisterWindowMessageW(L"KelvraProbeSession");
  if (code == HC_ACTION) {
    const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (sent->message == fontsMessage) writeFonts(sent->hwnd);
    if (sent->message == sessionMessage) writeSession();
  }
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}
