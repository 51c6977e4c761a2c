// Linux: removable FAT mounts from mountinfo, labels from udev's by-label links.
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "base/files.h"
#include "base/read.h"
#include "device/volumes.h"

namespace kelvra {

namespace {

struct Mount {
  std::string devNumber;  // "major:minor"
  std::string root;       // the part of the file system mounted there
  std::string mountPoint;
  std::string fsType;
};

std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue"
std::vector<Mount> parseMountInfo(std::string_view text) {
  std::vector<Mount> mounts;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const auto fields = splitFields(line);
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 6 || dash == fields.end() || dash - fields.begin() < 6 ||
        fields.end() - dash < 2) {
      continue;
    }
    mounts.push_back({std::string(fields[2]), decodeMountEscapes(fields[3]),
                      decodeMountEscapes(fields[4]), std::string(*(dash + 1))});
  }
  return mounts;
}

// Device name ("sdb1") → label, from links such as "GW\x20SETS -> ../../sdb1".
std::map<std::string, std::string> labelsByDevice(const std::string& byLabel) {
  std::map<std::string, std::string> labels;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(pathFromUtf8(byLabel), ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto target = std::filesystem::read_symlink(it->path(), ec);
    if (ec) {
      ec.clear();
      continue;
    }
    labels[pathToUtf8(target.filename())] = decodeUdevEscapes(pathToUtf8(it->path().filename()));
  }
  return labels;
}

// The block device behind "major:minor", and whether its disk is removable; a partition
// takes the flag of the disk that holds it.
bool removableDevice(const std::string& sysDevBlock, const std::string& devNumber,
                     std::string& deviceName) {
  std::error_code ec;
  auto dir = std::filesystem::canonical(pathFromUtf8(sysDevBlock) / devNumber, ec);
  if (ec) return false;
  deviceName = pathToUtf8(dir.filename());
  if (std::filesystem::exists(dir / "partition", ec)) dir = dir.parent_path();
  auto flag = readSmallFile(dir / "removable", 16);
  return flag && flag->starts_with("1");
}

}  // namespace

Result<std::vector<volume>> scanLinuxVolumes(const LinuxVolumeSources& sources) {
  auto text = readSmallFile(pathFromUtf8(sources.mountInfo), 4 * 1024 * 1024);
  if (!text) return fail(driveListError(text.error()));
  const std::map<std::string, std::string> labels = labelsByDevice(sources.byLabel);
  std::vector<volume> volumes;
  std::set<std::string> seen;
  for (const Mount& mount : parseMountInfo(*text)) {
    // Bind mounts of a sub-folder and second mounts of one device would show a volume twice.
    if ((mount.fsType != "vfat" && mount.fsType != "msdos") || mount.root != "/" ||
        !seen.insert(mount.devNumber).second) {
      continue;
    }
    std::string deviceName;
    if (!removableDevice(sources.sysDevBlock, mount.devNumber, deviceName)) continue;
    const auto label = labels.find(deviceName);
    if (label == labels.end()) continue;
    if (!isSetsLabel(label->second) && !isDataLabel(label->second)) continue;
    volumes.push_back({mount.mountPoint, label->second});
  }
  std::sort(volumes.begin(), volumes.end(),
            [](const volume& a, const volume& b) { return a.root < b.root; });
  return volumes;
}

Result<std::vector<volume>> listVolumes() { return scanLinuxVolumes(LinuxVolumeSources{}); }

}  // namespace kelvra
