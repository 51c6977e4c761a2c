/*
 * Sorts PIDs into two families by their upper bits and looks up the image size of each.
 */
#include "model/pid.h"

#include <charconv>

namespace kelvra {

std::uint32_t pidValue(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // Parsing must reach the end of the text: "0801x" stops at the x and gives 0.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// Clearing the low ten bits leaves the family base: 0x801 becomes 0x800, so gateways span 0x800 to
// 0xBFF and ARC 0x400 to 0x7FF.
bool gatewayPID(std::uint32_t pid) { return (pid & ~0x3FFu) == 0x800u; }
bool arcPID(std::uint32_t pid) { return (pid & ~0x3FFu) == 0x400u; }

std::uint32_t imageSizeForPID(std::uint32_t pid) {
  if (gatewayPID(pid)) return gatewayImageSize;
  if (arcPID(pid)) return arcImageSize;
  return 0;
}

}  // namespace kelvra
