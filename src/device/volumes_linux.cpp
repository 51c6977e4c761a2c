// Linux: removable FAT mounts from mountinfo, each labelled by udev's record of its device or
// else by its boot sector.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

#include "base/files.h"
#include "base/read.h"
#include "base/text.h"
#include "device/diagnosis.h"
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
    const std::string_view line = takeLine(text);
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

// The label udev's probe found, from lines such as "E:ID_FS_LABEL_ENC=GW\x20SETS". The encoded
// form is the label itself; the plain one has spaces and other unsafe bytes replaced by "_", so
// it stands in only where the encoded one is missing ("GW SETS" must not pass for GW_SETS).
std::optional<std::string> udevLabel(std::string_view record) {
  constexpr std::string_view encodedKey = "E:ID_FS_LABEL_ENC=";
  constexpr std::string_view plainKey = "E:ID_FS_LABEL=";
  std::string encoded;
  std::string plain;
  while (!record.empty()) {
    const std::string_view line = takeLine(record);
    if (line.starts_with(encodedKey)) {
      encoded = decodeUdevEscapes(line.substr(encodedKey.size()));
    } else if (line.starts_with(plainKey)) {
      plain = std::string(line.substr(plainKey.size()));
    }
  }
  if (!encoded.empty()) return encoded;
  if (!plain.empty()) return plain;
  return std::nullopt;
}

constexpr std::size_t bootSectorSize = 512;

// The label field of a FAT boot sector: 11 space-padded bytes behind the extended boot
// signature 0x29, at offset 43 on FAT12/16 and at 71 on FAT32, which alone has a 16-bit FAT
// size of 0.
std::optional<std::string> bootSectorLabel(std::string_view sector) {
  const auto byteAt = [&](std::size_t offset) {
    return static_cast<unsigned char>(sector[offset]);
  };
  if (sector.size() < bootSectorSize || byteAt(510) != 0x55 || byteAt(511) != 0xAA) {
    return std::nullopt;
  }
  const bool fat32 = byteAt(22) == 0 && byteAt(23) == 0;
  const std::size_t signature = fat32 ? 66 : 38;
  if (byteAt(signature) != 0x29) return std::nullopt;
  std::string label(sector.substr(signature + 5, 11));
  while (!label.empty() && label.back() == ' ') label.pop_back();
  if (label.empty()) return std::nullopt;
  return label;
}

// The boot sector of the device node, where this user may read it (usually only root and the
// disk group may). Only the first sector is read: the node's end is the end of the whole card.
std::optional<std::string> nodeLabel(const std::filesystem::path& node) {
  auto file = InputFile::open(node);
  if (!file) return std::nullopt;
  const ByteSource whole = file->source();
  std::size_t left = bootSectorSize;
  const ByteSource firstSector = [&](char* buffer, std::size_t size) -> Result<std::size_t> {
    if (left == 0) return 0;
    auto got = whole(buffer, std::min(size, left));
    if (got) left -= std::min(*got, left);
    return got;
  };
  auto sector = readLimited(firstSector, bootSectorSize);
  if (!sector) return std::nullopt;
  return bootSectorLabel(*sector);
}

// udev keeps one record per block device, where /dev/disk/by-label keeps one link per label
// (to the volume that came last), and every device of a family carries the same two labels.
std::optional<std::string> volumeLabel(const LinuxVolumeSources& sources,
                                       const std::string& devNumber,
                                       const std::string& deviceName) {
  if (auto record = readSmallFile(pathFromUtf8(sources.udevData) / ("b" + devNumber), 64 * 1024)) {
    if (auto label = udevLabel(*record)) return label;
  }
  return nodeLabel(pathFromUtf8(sources.devices) / pathFromUtf8(deviceName));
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
    const auto label = volumeLabel(sources, mount.devNumber, deviceName);
    if (!label || (!isSetsLabel(*label) && !isDataLabel(*label))) continue;
    volumes.push_back({mount.mountPoint, *label});
  }
  std::sort(volumes.begin(), volumes.end(),
            [](const volume& a, const volume& b) { return a.root < b.root; });
  return volumes;
}

Result<std::vector<volume>> listVolumes() { return scanLinuxVolumes(LinuxVolumeSources{}); }

// The mount table scan keeps only removable FAT volumes: it has no others to tell of.
Result<std::vector<LabelledVolume>> listLabelledVolumes() {
  auto volumes = listVolumes();
  if (!volumes) return fail(volumes.error());
  return asLabelled(*volumes);
}

}  // namespace kelvra
