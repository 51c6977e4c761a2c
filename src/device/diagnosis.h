// -devices: what the program sees of each volume that carries a device label, which device it
// forms with its partner, and for one that forms none the plain reason, the answer to "why is
// my device not found". The pairing is discovery's (findDevices); this only tells it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "device/discovery.h"

namespace kelvra {

// A volume with a device label, whatever its drive and its file system: what listVolumes
// passes over is shown with the reason.
struct LabelledVolume {
  volume vol;
  std::string fileSystem = "FAT";  // as the system names it
  bool removable = true;
  bool floppyLetter = false;  // A: or B:, never examined
};

using ScanLabelledVolumes = std::function<Result<std::vector<LabelledVolume>>()>;

// Every volume of this machine with a device label (on Linux: those listVolumes finds; the
// mount table scan does not keep what it passes over).
[[nodiscard]] Result<std::vector<LabelledVolume>> listLabelledVolumes();

struct VolumeFinding {
  LabelledVolume seen;
  bool settings = false;  // its role by its label
  // What the volume names, as far as it could be read.
  std::string serial;
  std::string pid;
  std::string version;
  std::string device;  // deviceIdentity of the device it forms; empty: none
  std::string reason;  // why it forms none
};

// In the order given; the devices formed are exactly findDevices' on the volumes that passed.
[[nodiscard]] std::vector<VolumeFinding> diagnoseVolumes(
    const std::vector<LabelledVolume>& volumes);
// Volumes from a plain scanner, which passed the drive and file-system checks already.
[[nodiscard]] std::vector<LabelledVolume> asLabelled(const std::vector<volume>& volumes);

// A line per volume: "E:\  GW_SETS  1234567890  1.23  → прибор 1234567890/0801", or the
// reason; "Дисков приборов не найдено" when there is none.
[[nodiscard]] std::string findingsText(const std::vector<VolumeFinding>& findings);
// {"volumes":[{"root","label","file_system","removable","role","serial","pid","version",
// "device","reason"}, ...]}: "device" the identity formed, or "" with the "reason".
[[nodiscard]] std::string findingsJSON(const std::vector<VolumeFinding>& findings);
// The reasons alone, a line each ("\n  E:\ GW_SETS: нет ..."), for the error of a command that
// found fewer devices than the volumes suggest; empty when every volume forms a device.
[[nodiscard]] std::string unpairedReasons(const std::vector<VolumeFinding>& findings);

}  // namespace kelvra
