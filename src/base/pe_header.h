// The machine a Windows executable is built for, from its headers: the DOS header ("MZ" and the
// offset of the PE header at 0x3C), the signature "PE\0\0" there, and the machine word that
// opens the file header after it. Bytes from the network are read only within their length.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace kelvra {

inline constexpr std::uint16_t machineI386 = 0x014C;
inline constexpr std::uint16_t machineAmd64 = 0x8664;

struct PeHeader {
  std::uint32_t offset = 0;  // of the "PE\0\0" signature
  std::uint16_t machine = 0;
};

// Fails with a sentence saying what is missing when the bytes are no PE file or end early.
[[nodiscard]] Result<PeHeader> readPEHeader(std::string_view bytes);

}  // namespace kelvra
