// SHA-256 with the processor's SHA instructions. libsodium hashes at about 270 MB/s, slower
// than reading the images it checks; the instructions do several times better.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvra {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The digest, or nothing on a processor (or a build) without the instructions, where the caller
// uses libsodium instead.
[[nodiscard]] std::optional<Sha256Digest> sha256WithShaInstructions(std::string_view data);

}  // namespace kelvra
