// Windows: removable drives C..Z whose FAT volume carries a device label.
#include <optional>
#include <string>
#include <vector>

#include "base/system_error.h"
#include "base/text_win.h"
#include "base/windows_include.h"
#include "device/diagnosis.h"
#include "device/volumes.h"

namespace kelvra {

namespace {

struct DriveVolume {
  std::string label;
  std::string fileSystem;
};

// The label and file system of the volume in the drive at `root`, if it has one.
std::optional<DriveVolume> driveVolume(const wchar_t* root) {
  wchar_t label[261] = {};
  wchar_t fileSystem[16] = {};
  if (!::GetVolumeInformationW(root, label, /*labelSize=*/261, /*serial=*/nullptr,
                               /*maxComponent=*/nullptr, /*flags=*/nullptr, fileSystem,
                               /*fileSystemSize=*/16)) {
    return std::nullopt;
  }
  label[260] = L'\0';
  fileSystem[15] = L'\0';
  return DriveVolume{fromWinText(label), fromWinText(fileSystem)};
}

// Calls visit(letter, root) for each drive letter from `first` that the system lists, with the
// system's "insert a disk" box held off: an empty card reader must not raise it.
template <typename Visit>
Status forEachDrive(int first, Visit visit) {
  const DWORD mask = ::GetLogicalDrives();
  if (mask == 0) return fail(driveListError(win32Error(::GetLastError(), "GetLogicalDrives")));
  DWORD oldMode = 0;
  const bool modeSet = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS, &oldMode) != 0;
  for (int letter = first; letter < 26; ++letter) {
    if ((mask & (DWORD{1} << letter)) == 0) continue;
    const wchar_t root[] = {static_cast<wchar_t>(L'A' + letter), L':', L'\\', L'\0'};
    visit(letter, root);
  }
  if (modeSet) ::SetThreadErrorMode(oldMode, nullptr);
  return {};
}

bool deviceLabel(const std::string& label) { return isSetsLabel(label) || isDataLabel(label); }

}  // namespace

Result<std::vector<volume>> listVolumes() {
  std::vector<volume> volumes;
  // A and B are never examined, nor any drive that is not removable.
  auto listed = forEachDrive(2, [&](int, const wchar_t* root) {
    if (::GetDriveTypeW(root) != DRIVE_REMOVABLE) return;
    const auto found = driveVolume(root);
    if (!found || !deviceLabel(found->label)) return;
    if (found->fileSystem != "FAT" && found->fileSystem != "FAT32") return;
    volumes.push_back({fromWinText(root), found->label});
  });
  if (!listed) return fail(listed.error());
  return volumes;
}

Result<std::vector<LabelledVolume>> listLabelledVolumes() {
  std::vector<LabelledVolume> volumes;
  auto listed = forEachDrive(0, [&](int letter, const wchar_t* root) {
    const UINT type = ::GetDriveTypeW(root);
    auto found = driveVolume(root);
    if (!found || !deviceLabel(found->label)) return;
    LabelledVolume v;
    v.vol = {fromWinText(root), found->label};
    v.fileSystem = std::move(found->fileSystem);
    v.removable = type == DRIVE_REMOVABLE;
    v.floppyLetter = letter < 2;
    volumes.push_back(std::move(v));
  });
  if (!listed) return fail(listed.error());
  return volumes;
}

}  // namespace kelvra
