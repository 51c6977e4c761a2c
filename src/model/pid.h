// PID families: which products a PID names and the size of their firmware images.
#pragma once

#include <cstdint>
#include <string_view>

namespace kelvra {

// The length of every firmware image of the family, in bytes.
inline constexpr std::uint32_t gatewayImageSize = 442368;  // 0x6C000
inline constexpr std::uint32_t arcImageSize = 237568;      // 0x3A000

// Hexadecimal PID text as a number; text that does not parse counts as 0.
[[nodiscard]] std::uint32_t pidValue(std::string_view text);
[[nodiscard]] bool gatewayPID(std::uint32_t pid);
[[nodiscard]] bool arcPID(std::uint32_t pid);
// The image size of the PID's family, 0 for a PID of neither family.
[[nodiscard]] std::uint32_t imageSizeForPID(std::uint32_t pid);

}  // namespace kelvra
