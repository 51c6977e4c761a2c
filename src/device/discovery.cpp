/*
 * Turns mounted volumes into devices by joining each settings volume with the data volume of the
 * same family and serial. findGateways does the reading and pairing; singleGateway and
 * gatewayBySerial run the caller's scanner and choose from its result. No list is kept between
 * calls. A scanner error is passed on, while a volume that cannot be read just drops out.
 */
#include "device/discovery.h"

#include <algorithm>
#include <map>

#include "base/text.h"
#include "model/pid.h"
#include "model/version.h"

namespace kelvra {

const ErrorIdentity errNoDevice{"Подключите прибор по USB и дождитесь появления обоих дисков"};
const ErrorIdentity errSeveralDevices{"Найдено несколько приборов"};

namespace {

// The prefix keeps the two families apart: one serial found on a GW_SETS and an OARC_DAT volume
// gives two different keys, which do not pair.
constexpr std::string_view gatewayKeyPrefix = "gateway/";
constexpr std::string_view arcKeyPrefix = "arc/";

}  // namespace

bool isSetsLabel(std::string_view label) {
  const std::string upper = asciiUpper(label);
  return upper == "GW_SETS" || upper == "OARC_SET";
}

bool isDataLabel(std::string_view label) {
  const std::string upper = asciiUpper(label);
  return upper == "GW_DATA" || upper == "OARC_DAT";
}

std::string deviceIdentity(const device& dev) { return dev.serial + "/" + dev.pid; }

std::vector<device> findGateways(const std::vector<volume>& volumes) {
  // Each key holds a list rather than one record, so that duplicates can be noticed when the maps
  // are joined.
  std::map<std::string, std::vector<device>> sets;
  std::map<std::string, std::vector<device>> data;
  for (const volume& vol : volumes) {
    if (isSetsLabel(vol.label)) {
      auto dev = readSettings(vol.root);
      if (!dev) continue;
      const bool arc = equalsIgnoreAsciiCase(vol.label, "OARC_SET");
      const std::string key = std::string(arc ? arcKeyPrefix : gatewayKeyPrefix) + dev->serial;
      sets[key].push_back(std::move(*dev));
    } else if (isDataLabel(vol.label)) {
      auto dev = readMarkers(vol.root);
      if (!dev) continue;
      const bool arc = equalsIgnoreAsciiCase(vol.label, "OARC_DAT");
      const std::uint32_t pid = pidValue(dev->pid);
      // The family named by the label must agree with the one the PID belongs to; otherwise the
      // volume is skipped.
      if (arc ? !arcPID(pid) : !gatewayPID(pid)) continue;
      const std::string key = std::string(arc ? arcKeyPrefix : gatewayKeyPrefix) + dev->serial;
      data[key].push_back(std::move(*dev));
    }
  }
  std::vector<device> devices;
  for (const auto& [key, setsRecords] : sets) {
    const auto partner = data.find(key);
    // Two volumes with the same key leave it unclear which belongs to the device, so that key
    // gives no device at all.
    if (setsRecords.size() != 1 || partner == data.end() || partner->second.size() != 1) continue;
    const device& settings = setsRecords.front();
    // The data record is the base because it carries the PID, CRC and data root, which a settings
    // record leaves empty; only the settings root has to be added.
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

Result<device> singleGateway(const scanVolumes& scanner) {
  auto volumes = scanner();
  if (!volumes) return fail(volumes.error());
  std::vector<device> devices = findGateways(*volumes);
  if (devices.empty()) return fail(errNoDevice);
  if (devices.size() > 1) return fail(errSeveralDevices);
  return devices.front();
}

Result<device> gatewayBySerial(const scanVolumes& scanner, std::string_view serial,
                               std::string_view pid) {
  auto volumes = scanner();
  if (!volumes) return fail(volumes.error());
  for (device& dev : findGateways(*volumes)) {
    // The list is a temporary that lives until the loop ends, so the match can be moved out of it.
    if (dev.serial == serial && dev.pid == pid) return std::move(dev);
  }
  return fail(errNoDevice);
}

}  // namespace kelvra
