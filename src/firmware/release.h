// The catalog vocabulary: families, channels, one catalog entry and the name rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvra {

inline constexpr std::string_view familyGateways = "gateways";
inline constexpr std::string_view familyArc = "orvell-arc-m";
inline constexpr std::string_view familySensors = "orvell-qs";

[[nodiscard]] bool validFamily(std::string_view family);
[[nodiscard]] bool validChannel(std::string_view channel);

// One firmware entry of a catalog; also the identity of an inspected image. Its JSON form is in
// release_json.h.
struct release {
  std::string pid;
  std::string model;
  std::string hardwareRevision;
  std::string version;
  std::string file;
  std::int32_t size = 0;
  std::string sha256;
  std::string crc;

  friend bool operator==(const release&, const release&) = default;
};

[[nodiscard]] bool validBINName(std::string_view name);
[[nodiscard]] bool validGatewayRelease(const release& entry);
[[nodiscard]] bool validArcRelease(const release& entry);

}  // namespace kelvra
