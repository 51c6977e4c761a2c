#include "base/crypto.h"

#include <sodium.h>

#include <cstdlib>

#include "base/sha256.h"
#include "base/text.h"

namespace kelvra {

// sodium_init is never called. Nothing used here depends on it: SHA-256, base64 and Ed25519 are
// plain functions without a choice of implementation or any state, and random bytes come from
// the system (random_*.cpp). What it would do is choose among the processor-specific variants of
// primitives this program never calls and seed libsodium's own random source, which would link
// those primitives in (some 120 KB of the Windows executables) and end the process when the
// system's random source failed.
namespace {

// libsodium writes its digest straight into a Sha256Digest, so a smaller array would be overrun.
static_assert(std::tuple_size_v<Sha256Digest> == crypto_hash_sha256_BYTES);

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::string sha256Hex(std::string_view data) {
  Sha256Digest digest;
  if (const auto fast = sha256WithShaInstructions(data)) {
    digest = *fast;
  } else {
    crypto_hash_sha256(digest.data(), bytes(data), data.size());
  }
  return hexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string base64Encode(std::string_view data) {
  const std::size_t size = sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(size, '\0');
  sodium_bin2base64(out.data(), size, bytes(data), data.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(size - 1);  // the terminating NUL
  return out;
}

std::optional<std::string> base64DecodeStrict(std::string_view text) {
  // libsodium finds ignored characters with strchr, which also matches the NUL that ends the
  // ignore set, so a NUL in the text would be skipped like CR and LF.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), "\r\n", &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::string hexEncode(std::string_view data) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  // The unsigned type keeps c >> 4 between 0 and 15; a negative char would index before the table.
  // Byte 0xAF gives 10 and 15, written "af".
  for (unsigned char c : data) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0xF]);
  }
  return out;
}

std::optional<std::string> hexDecode(std::string_view text) {
  // An odd length would leave half a byte, and the loop would read past the end at i + 1. Empty
  // text passes and decodes to an empty string.
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hexDigitValue(text[i]);
    const int lo = hexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "2f" gives 2 * 16 + 15 = 47, the byte 0x2F.
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

Ed25519KeyPair ed25519FromSeed(std::string_view seed) {
  Ed25519KeyPair pair{std::string(ed25519PublicKeySize, '\0'),
                      std::string(ed25519PrivateKeySize, '\0')};
  if (seed.size() != ed25519SeedSize) std::abort();  // a caller's defect, never input
  crypto_sign_seed_keypair(reinterpret_cast<unsigned char*>(pair.publicKey.data()),
                           reinterpret_cast<unsigned char*>(pair.privateKey.data()), bytes(seed));
  return pair;
}

Result<Ed25519KeyPair> ed25519Generate() {
  std::string seed(ed25519SeedSize, '\0');
  if (auto drawn = randomBytes(seed.data(), seed.size()); !drawn) return fail(drawn.error());
  Ed25519KeyPair pair = ed25519FromSeed(seed);
  // The seed is enough to rebuild the private key, so this copy is wiped; sodium_memzero is used
  // because a compiler may drop an ordinary clearing of memory that is not read again.
  sodium_memzero(seed.data(), seed.size());
  return pair;
}

std::string ed25519Sign(std::string_view message, std::string_view privateKey) {
  if (privateKey.size() != ed25519PrivateKeySize) std::abort();  // a caller's defect
  std::string signature(ed25519SignatureSize, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr, bytes(message),
                       message.size(), bytes(privateKey));
  return signature;
}

bool ed25519Verify(std::string_view message, std::string_view signature,
                   std::string_view publicKey) {
  if (signature.size() != ed25519SignatureSize || publicKey.size() != ed25519PublicKeySize) {
    return false;
  }
  return crypto_sign_verify_detached(bytes(signature), bytes(message), message.size(),
                                     bytes(publicKey)) == 0;
}

Result<std::string> randomSuffix() {
  // Hides the helper function `bytes` within this body; the 8 bytes become 16 digits.
  char bytes[8];
  if (auto drawn = randomBytes(bytes, sizeof bytes); !drawn) return fail(drawn.error());
  return hexEncode(std::string_view(bytes, sizeof bytes));
}

}  // namespace kelvra
