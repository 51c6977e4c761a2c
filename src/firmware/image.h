// Firmware images of gateways and ARC devices: a 12-byte trailer (version, PID, CRC words)
// ends every image, and the whole image is checked before it is offered to a device.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "firmware/release.h"

namespace kelvra {

inline constexpr std::size_t trailerSize = 12;

// The three little-endian words that end an image: version, PID and the CRC of all before it.
struct BINTrailer {
  std::uint32_t version = 0;
  std::uint32_t pid = 0;
  std::uint32_t crc = 0;
};

// The trailer of an image of at least trailerSize bytes.
[[nodiscard]] BINTrailer readTrailer(std::string_view image);

// CRC-32, polynomial 0x04C11DB7, most significant bit first, initial value 0, no final XOR.
const std::array<std::uint32_t, 256>& firmwareCRCTable();
[[nodiscard]] std::uint32_t firmwareCRC(std::string_view data);
// The two ways firmwareCRC computes it, for the tests to check each: sixteen table look-ups a
// step, which every processor runs, and carry-less multiplication, which firmwareCRC takes where
// the processor has it (PCLMULQDQ and SSE4.1 on x86) and which gives nothing elsewhere.
[[nodiscard]] std::uint32_t firmwareCRCByTable(std::string_view data);
[[nodiscard]] std::optional<std::uint32_t> firmwareCRCByFolding(std::string_view data);

// The image's identity (PID, version, size, SHA-256, CRC), or the first check that failed.
[[nodiscard]] Result<release> inspectBIN(std::string_view image);

// Whether an inspected image may go to a device of `devicePID` under the catalog entry: its PID
// is the device's and the entry's, byte for byte, and its version, size, SHA-256 and CRC (letter
// case aside) are the entry's, which must state a CRC. A PID that differs is told with the
// device's PID, also when only the entry's differs.
[[nodiscard]] Status matchesEntry(const release& identity, const release& entry,
                                  std::string_view devicePID);

// The image's identity when the image is a sound one of the entry's PID and matches the entry;
// what an image must be before it is published or offered to any device.
[[nodiscard]] Result<release> checkImage(const release& entry, std::string_view image);

}  // namespace kelvra
