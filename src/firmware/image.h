// Firmware images of gateways and ARC devices: a 12-byte trailer (version, PID, CRC words)
// ends every image, and the whole image is checked before it is offered to a device.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "device/identity.h"
#include "firmware/release.h"

namespace kelvra {

// CRC-32, polynomial 0x04C11DB7, most significant bit first, initial value 0, no final XOR.
const std::array<std::uint32_t, 256>& firmwareCRCTable();
[[nodiscard]] std::uint32_t firmwareCRC(std::string_view data);

// The image's identity (PID, version, size, SHA-256, CRC), or the first check that failed.
[[nodiscard]] Result<release> inspectBIN(std::string_view image);

// Whether the image may be installed on the device according to the catalog entry.
[[nodiscard]] Status validateUpgrade(const device& dev, const release& entry,
                                     std::string_view image);

}  // namespace kelvra
