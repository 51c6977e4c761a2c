// Candidate volumes of the machine; the production scanner is listVolumes (discovery.h).
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "device/discovery.h"

namespace kelvra {

// "Не удалось получить список дисков (cause)"
[[nodiscard]] Error driveListError(Error cause);

// Where the Linux scanner looks; tests point it at fixture folders.
struct LinuxVolumeSources {
  std::string mountInfo = "/proc/self/mountinfo";
  std::string sysDevBlock = "/sys/dev/block";
  // udev's record of each block device, "b<major>:<minor>", readable by every user.
  std::string udevData = "/run/udev/data";
  // The device nodes by kernel name, whose boot sectors give the label without udev.
  std::string devices = "/dev";
};

// Removable FAT volumes carrying a device label, sorted by mount point.
[[nodiscard]] Result<std::vector<volume>> scanLinuxVolumes(const LinuxVolumeSources& sources);

// Undoes the octal escapes of mountinfo (\040 for a space) and the \xHH escapes of udev's
// encoded labels; other text is left as it is.
[[nodiscard]] std::string decodeMountEscapes(std::string_view text);
[[nodiscard]] std::string decodeUdevEscapes(std::string_view text);

}  // namespace kelvra
