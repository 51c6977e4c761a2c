// Windows: removable drives C..Z whose FAT volume carries a device label.
#include "base/system_error.h"
#include "base/text_win.h"
#include "base/windows_include.h"
#include "device/diagnosis.h"
#include "device/volumes.h"

namespace kelvra {

Result<std::vector<volume>> listVolumes() {
  const DWORD mask = ::GetLogicalDrives();
  if (mask == 0) return fail(driveListError(win32Error(::GetLastError(), "GetLogicalDrives")));
  // An empty card reader must not raise the system's "insert a disk" box.
  DWORD oldMode = 0;
  const bool modeSet = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS, &oldMode) != 0;
  std::vector<volume> volumes;
  for (int letter = 2; letter < 26; ++letter) {  // A and B are never examined
    if ((mask & (DWORD{1} << letter)) == 0) continue;
    const wchar_t root[] = {static_cast<wchar_t>(L'A' + letter), L':', L'\\', L'\0'};
    if (::GetDriveTypeW(root) != DRIVE_REMOVABLE) continue;
    wchar_t label[261] = {};
    wchar_t fileSystem[16] = {};
    if (!::GetVolumeInformationW(root, label, /*labelSize=*/261, /*serial=*/nullptr,
                                 /*maxComponent=*/nullptr, /*flags=*/nullptr, fileSystem,
                                 /*fileSystemSize=*/16)) {
      continue;
    }
    label[260] = L'\0';
    fileSystem[15] = L'\0';
    const std::string labelText = fromWinText(label);
    const std::wstring_view fs = fileSystem;
    if (!isSetsLabel(labelText) && !isDataLabel(labelText)) continue;
    if (fs != L"FAT" && fs != L"FAT32") continue;
    volumes.push_back({fromWinText(root), labelText});
  }
  if (modeSet) ::SetThreadErrorMode(oldMode, nullptr);
  return volumes;
}

Result<std::vector<labelledVolume>> listLabelledVolumes() {
  const DWORD mask = ::GetLogicalDrives();
  if (mask == 0) return fail(driveListError(win32Error(::GetLastError(), "GetLogicalDrives")));
  DWORD oldMode = 0;
  const bool modeSet = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS, &oldMode) != 0;
  std::vector<labelledVolume> volumes;
  for (int letter = 0; letter < 26; ++letter) {
    if ((mask & (DWORD{1} << letter)) == 0) continue;
    const wchar_t root[] = {static_cast<wchar_t>(L'A' + letter), L':', L'\\', L'\0'};
    const UINT type = ::GetDriveTypeW(root);
    wchar_t label[261] = {};
    wchar_t fileSystem[16] = {};
    if (!::GetVolumeInformationW(root, label, /*labelSize=*/261, /*serial=*/nullptr,
                                 /*maxComponent=*/nullptr, /*flags=*/nullptr, fileSystem,
                                 /*fileSystemSize=*/16)) {
      continue;
    }
    label[260] = L'\0';
    fileSystem[15] = L'\0';
    const std::string labelText = fromWinText(label);
    if (!isSetsLabel(labelText) && !isDataLabel(labelText)) continue;
    labelledVolume v;
    v.vol = {fromWinText(root), labelText};
    v.fileSystem = fromWinText(fileSystem);
    v.removable = type == DRIVE_REMOVABLE;
    v.floppyLetter = letter < 2;
    volumes.push_back(std::move(v));
  }
  if (modeSet) ::SetThreadErrorMode(oldMode, nullptr);
  return volumes;
}

}  // namespace kelvra
