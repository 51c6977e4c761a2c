#include "firmware/release.h"

#include "base/text.h"
#include "device/identity.h"
#include "firmware/patterns.h"

namespace kelvra {

bool validFamily(std::string_view family) {
  return family == familyGateways || family == familyArc || family == familySensors;
}

bool validChannel(std::string_view channel) { return channel == "test" || channel == "production"; }

bool validBINName(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return false;
  if (!equalsIgnoreAsciiCase(name.substr(dot), ".bin")) return false;
  if (name.find_first_of(std::string_view("/\\:?#%\0\r\n", 9)) != std::string_view::npos) {
    return false;
  }
  return trimSpace(name).size() == name.size();
}

namespace {

bool validPidRelease(const release& e, bool (*family)(std::uint32_t), std::int32_t size) {
  const Patterns& p = patterns();
  return matches(p.hex4Pattern, e.pid) && family(pidValue(e.pid)) && parseVersion(e.version).ok &&
         matches(p.hex64Pattern, e.sha256) && matches(p.hex8Pattern, e.crc) && e.size == size &&
         e.model.empty() && e.hardwareRevision.empty();
}

}  // namespace

bool validGatewayRelease(const release& entry) {
  return validPidRelease(entry, gatewayPID, 442368);
}

bool validArcRelease(const release& entry) { return validPidRelease(entry, arcPID, 237568); }

void writeJson(JsonWriter& json, const release& e) {
  json.beginObject();
  if (!e.pid.empty()) json.key("pid").value(e.pid);
  if (!e.model.empty()) json.key("model").value(e.model);
  if (!e.hardwareRevision.empty()) json.key("hardware_revision").value(e.hardwareRevision);
  json.key("version").value(e.version);
  json.key("file").value(e.file);
  json.key("size").value(std::int64_t{e.size});
  json.key("sha256").value(e.sha256);
  if (!e.crc.empty()) json.key("crc32").value(e.crc);
  json.endObject();
}

Status readJson(const Json& value, const std::string& path, release& e) {
  return readObject(
      value, path,
      {field("pid", e.pid), field("model", e.model), field("hardware_revision", e.hardwareRevision),
       field("version", e.version), field("file", e.file), field("size", e.size),
       field("sha256", e.sha256), field("crc32", e.crc)});
}

}  // namespace kelvra
