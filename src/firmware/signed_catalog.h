// Catalogs: the unsigned local form, the signed payload with family, channel and expiry, and
// the envelope that binds the payload bytes to their Ed25519 signature.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_read.h"
#include "base/time.h"
#include "firmware/release.h"

namespace kelvra {

inline constexpr std::size_t signedCatalogLimit = 262144;

// Unsigned catalog: {"schema":1,"releases":[...]}.
struct catalog {
  std::int64_t schema = 0;
  std::optional<std::vector<release>> releases;  // empty optional: missing or null
};

struct signedCatalog {
  std::int64_t schema = 0;
  std::optional<std::vector<release>> releases;
  std::string family;
  std::string channel;
  Rfc3339Time expiresAt;
};

struct catalogEnvelope {
  std::string payload;    // base64 of the signedCatalog JSON bytes
  std::string signature;  // base64 of the Ed25519 signature of those bytes
};

[[nodiscard]] Status readJson(const Json& value, const std::string& path, catalog& c);
[[nodiscard]] Status readJson(const Json& value, const std::string& path, signedCatalog& c);
[[nodiscard]] Status readJson(const Json& value, const std::string& path, catalogEnvelope& e);

// Compact JSON, keys in order, optional entry keys left out when empty.
[[nodiscard]] std::string catalogJSON(const catalog& c);
[[nodiscard]] std::string signedCatalogJSON(const signedCatalog& c);

// The signature of an envelope does not hold: its payload or signature is not strict base64, the
// key is not 32 bytes, or the signature is not the key's over the payload bytes.
extern const ErrorIdentity errEnvelopeSignature;

// The payload bytes of an envelope whose Ed25519 signature by `publicKey` holds; not a byte of
// them is parsed here. Text that is no envelope gives the JSON reader's own error, a signature
// that does not hold errEnvelopeSignature: each reader says either in its own words.
[[nodiscard]] Result<std::string> openEnvelope(std::string_view envelope,
                                               std::string_view publicKey);

[[nodiscard]] Status validate(const signedCatalog& c, std::string_view family,
                              std::string_view channel, TimePoint now);
[[nodiscard]] Result<signedCatalog> verifyCatalog(std::string_view envelope,
                                                  std::string_view publicKey,
                                                  std::string_view family, std::string_view channel,
                                                  TimePoint now);
// The envelope of any payload: {"payload":...,"signature":...}, the bytes in base64 and their
// Ed25519 signature by the 64-byte private key, no trailing newline.
[[nodiscard]] std::string signedEnvelope(std::string_view payload, std::string_view privateKey);
// The envelope JSON bytes: {"payload":...,"signature":...}, no trailing newline.
[[nodiscard]] Result<std::string> signCatalog(const signedCatalog& c, std::string_view privateKey,
                                              TimePoint now);
// 64 hexadecimal digits of either case, nothing else: the 32 key bytes.
[[nodiscard]] Result<std::string> decodeCatalogKey(std::string_view text);

}  // namespace kelvra
