// Fixed-width words in byte strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelvra {

// The little-endian 16-bit word at `pos`; the caller makes sure two bytes are there.
[[nodiscard]] inline std::uint16_t littleEndianHalf(std::string_view bytes, std::size_t pos) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[pos]) |
                                    (static_cast<unsigned char>(bytes[pos + 1]) << 8));
}

// The little-endian 32-bit word at `pos`; the caller makes sure four bytes are there.
[[nodiscard]] inline std::uint32_t littleEndianWord(std::string_view bytes, std::size_t pos) {
  const auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[pos + i]));
  };
  return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

}  // namespace kelvra
