// Firmware images of gateways and ARC devices: a 12-byte trailer (version, PID, CRC words)
// ends every image, and the whole image is checked before it is offered to a device.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "firmware/release.h"

namespace kelvra {

// CRC-32, polynomial 0x04C11DB7, most significant bit first, initial value 0, no final XOR.
const std::array<std::uint32_t, 256>& firmwareCRCTable();
[[nodiscard]] std::uint32_t firmwareCRC(std::string_view data);

// The image's identity (PID, version, size, SHA-256, CRC), or the first check that failed.
[[nodiscard]] Result<release> inspectBIN(std::string_view image);

// Whether an inspected image's identity is the one the catalog entry describes: same version,
// size, SHA-256 and CRC (letter case aside), and the entry states a CRC. The PID is not looked at.
[[nodiscard]] Status matchesEntry(const release& identity, const release& entry);

// The image's identity when the image is a sound one of the entry's PID and matches the entry;
// what an image must be before it is published or offered to any device.
[[nodiscard]] Result<release> checkImage(const release& entry, std::string_view image);

}  // namespace kelvra
