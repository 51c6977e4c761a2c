// Finding devices: candidate volumes are paired into devices, freshly on every lookup.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "device/identity.h"

namespace kelvra {

// One mounted volume that may belong to a device.
struct volume {
  std::string root;   // "E:\" on Windows, the mount point elsewhere
  std::string label;  // as the system reports it, case unchanged

  friend bool operator==(const volume&, const volume&) = default;
};

// A volume scanner; lookups take one so that tests and other platforms can stand in.
using scanVolumes = std::function<Result<std::vector<volume>>()>;

extern const ErrorIdentity errNoDevice;  // "Подключите прибор по USB и дождитесь ..."
extern const ErrorIdentity errSeveralDevices;  // "Найдено несколько приборов"

[[nodiscard]] bool isSetsLabel(std::string_view label);
[[nodiscard]] bool isDataLabel(std::string_view label);

// What a device label tells of its volume: its role, the label its partner carries, the
// prefix that keeps families apart when volumes are paired, and the PID range of its family.
struct LabelFacts {
  bool settings = false;
  std::string_view partnerLabel;
  std::string_view keyPrefix;
  bool (*familyPID)(std::uint32_t) = nullptr;
};
// Nothing for a label that is no device's.
[[nodiscard]] std::optional<LabelFacts> deviceLabelFacts(std::string_view label);

// Serial + "/" + PID: orders the device list and remembers a selection.
[[nodiscard]] std::string deviceIdentity(const device& dev);

// The paired devices on the given volumes, sorted by identity. Never fails: a volume that
// cannot be read or does not pair simply gives no device.
[[nodiscard]] std::vector<device> findDevices(const std::vector<volume>& volumes);
[[nodiscard]] Result<device> singleDevice(const scanVolumes& scanner);
[[nodiscard]] Result<device> deviceBySerial(const scanVolumes& scanner, std::string_view serial,
                                            std::string_view pid);

// The production scanner of this platform.
[[nodiscard]] Result<std::vector<volume>> listVolumes();

}  // namespace kelvra
