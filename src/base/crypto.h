// Ed25519, SHA-256, strict base64 and hexadecimal, and secure random bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelvra {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t ed25519PublicKeySize = 32;
inline constexpr std::size_t ed25519SeedSize = 32;
inline constexpr std::size_t ed25519PrivateKeySize = 64;  // seed followed by the public key
inline constexpr std::size_t ed25519SignatureSize = 64;

// Lower-case hexadecimal digest of the bytes.
[[nodiscard]] std::string sha256Hex(std::string_view data);

[[nodiscard]] std::string base64Encode(std::string_view data);
// Standard alphabet, padding required, non-zero unused bits refused, CR and LF skipped.
[[nodiscard]] std::optional<std::string> base64DecodeStrict(std::string_view text);

[[nodiscard]] std::string hexEncode(std::string_view data);  // lower case
// Either letter case, even length, nothing else (no white space).
[[nodiscard]] std::optional<std::string> hexDecode(std::string_view text);

struct Ed25519KeyPair {
  std::string publicKey;   // 32 bytes
  std::string privateKey;  // 64 bytes
};

[[nodiscard]] Ed25519KeyPair ed25519FromSeed(std::string_view seed);  // seed: 32 bytes
// A new key pair from the system's random source.
[[nodiscard]] Result<Ed25519KeyPair> ed25519Generate();
// Pure Ed25519 (no context). The private key must be 64 bytes.
[[nodiscard]] std::string ed25519Sign(std::string_view message, std::string_view privateKey);
// False for a key or signature of the wrong length as well as a bad signature.
[[nodiscard]] bool ed25519Verify(std::string_view message, std::string_view signature,
                                 std::string_view publicKey);

inline constexpr std::string_view textNoRandom = "Не удалось получить случайные числа";

// Cryptographically secure random bytes from the system's source, or its error.
[[nodiscard]] Status randomBytes(void* buffer, std::size_t size);
// 16 random lower-case hex digits: makes a temporary name that no other run will pick.
[[nodiscard]] Result<std::string> randomSuffix();

}  // namespace kelvra
