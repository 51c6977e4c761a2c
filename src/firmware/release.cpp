/*
 * Decides whether catalog values are well formed: family and channel names, image file names, and
 * whole gateway and ARC entries. Both kinds of entry go through validPidRelease and differ only in
 * the PID test and the exact image size.
 */
#include "firmware/release.h"

#include "base/text.h"
#include "model/patterns.h"
#include "model/pid.h"
#include "model/version.h"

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
  // The length is given because the set contains a NUL; without it the set would end there and let
  // CR and LF through.
  if (name.find_first_of(std::string_view("/\\:?#%\0\r\n", 9)) != std::string_view::npos) {
    return false;
  }
  return trimSpace(name).size() == name.size();
}

namespace {

bool validPidRelease(const release& e, bool (*family)(std::uint32_t), std::uint32_t size) {
  const Patterns& p = patterns();
  // The pattern is matched first, so pidValue only sees four hex digits. Comparing in 64 signed
  // bits keeps a size of -1 from becoming 4294967295.
  return matches(p.hex4Pattern, e.pid) && family(pidValue(e.pid)) && parseVersion(e.version).ok &&
         matches(p.hex64Pattern, e.sha256) && matches(p.hex8Pattern, e.crc) &&
         static_cast<std::int64_t>(e.size) == size && e.model.empty() && e.hardwareRevision.empty();
}

}  // namespace

bool validGatewayRelease(const release& entry) {
  return validPidRelease(entry, gatewayPID, gatewayImageSize);
}

bool validArcRelease(const release& entry) { return validPidRelease(entry, arcPID, arcImageSize); }

}  // namespace kelvra
