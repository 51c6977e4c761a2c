#include "device/discovery.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "base/text.h"
#include "model/pid.h"
#include "model/version.h"

namespace kelvra {

const ErrorIdentity errNoDevice{"Подключите прибор по USB и дождитесь появления обоих дисков"};
const ErrorIdentity errSeveralDevices{"Найдено несколько приборов"};

namespace {

// The two volumes of each kind of device, with the PID family its markers must name. The key
// prefix keeps a gateway and an ARC device of the same serial apart when volumes are paired.
struct VolumeKind {
  std::string_view setsLabel;
  std::string_view dataLabel;
  std::string_view keyPrefix;
  bool (*familyPID)(std::uint32_t);
};

constexpr VolumeKind volumeKinds[] = {
    {"GW_SETS", "GW_DATA", "gateway/", gatewayPID},
    {"OARC_SET", "OARC_DAT", "arc/", arcPID},
};

// The kind whose volume of this role (settings or data) has the label, in any letter case.
const VolumeKind* kindWithLabel(std::string_view label, std::string_view VolumeKind::*role) {
  for (const VolumeKind& kind : volumeKinds) {
    if (equalsIgnoreAsciiCase(label, kind.*role)) return &kind;
  }
  return nullptr;
}

const VolumeKind* kindOfSets(std::string_view label) {
  return kindWithLabel(label, &VolumeKind::setsLabel);
}

const VolumeKind* kindOfData(std::string_view label) {
  return kindWithLabel(label, &VolumeKind::dataLabel);
}

}  // namespace

bool isSetsLabel(std::string_view label) { return kindOfSets(label) != nullptr; }

bool isDataLabel(std::string_view label) { return kindOfData(label) != nullptr; }

std::optional<LabelFacts> deviceLabelFacts(std::string_view label) {
  if (const VolumeKind* kind = kindOfSets(label)) {
    return LabelFacts{true, kind->dataLabel, kind->keyPrefix, kind->familyPID};
  }
  if (const VolumeKind* kind = kindOfData(label)) {
    return LabelFacts{false, kind->setsLabel, kind->keyPrefix, kind->familyPID};
  }
  return std::nullopt;
}

std::string deviceIdentity(const device& dev) { return dev.serial + "/" + dev.pid; }

std::vector<device> findDevices(const std::vector<volume>& volumes) {
  std::map<std::string, std::vector<device>> sets;
  std::map<std::string, std::vector<device>> data;
  for (const volume& vol : volumes) {
    if (const VolumeKind* setsKind = kindOfSets(vol.label)) {
      auto dev = readSettings(vol.root);
      if (!dev) continue;
      sets[std::string(setsKind->keyPrefix) + dev->serial].push_back(std::move(*dev));
    } else if (const VolumeKind* dataKind = kindOfData(vol.label)) {
      auto dev = readMarkers(vol.root);
      if (!dev) continue;
      if (!dataKind->familyPID(pidValue(dev->pid))) continue;
      data[std::string(dataKind->keyPrefix) + dev->serial].push_back(std::move(*dev));
    }
  }
  std::vector<device> devices;
  for (const auto& [key, setsRecords] : sets) {
    const auto partner = data.find(key);
    if (setsRecords.size() != 1 || partner == data.end() || partner->second.size() != 1) continue;
    const device& settings = setsRecords.front();
    device dev = partner->second.front();
    if (compareVersions(settings.version, dev.version) != 0) continue;
    dev.setsRoot = settings.setsRoot;
    devices.push_back(std::move(dev));
  }
  // std::string compares bytes as unsigned char, which is the byte order we want.
  std::stable_sort(devices.begin(), devices.end(), [](const device& a, const device& b) {
    return deviceIdentity(a) < deviceIdentity(b);
  });
  return devices;
}

Result<device> singleDevice(const scanVolumes& scanner) {
  auto volumes = scanner();
  if (!volumes) return fail(volumes.error());
  std::vector<device> devices = findDevices(*volumes);
  if (devices.empty()) return fail(errNoDevice);
  if (devices.size() > 1) return fail(errSeveralDevices);
  return devices.front();
}

Result<device> deviceBySerial(const scanVolumes& scanner, std::string_view serial,
                              std::string_view pid) {
  auto volumes = scanner();
  if (!volumes) return fail(volumes.error());
  for (device& dev : findDevices(*volumes)) {
    if (dev.serial == serial && dev.pid == pid) return std::move(dev);
  }
  return fail(errNoDevice);
}

}  // namespace kelvra
