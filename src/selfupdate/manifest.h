// The signed manifest of the program's own updates: the newest version and, per architecture,
// the executable's name, length and SHA-256. It travels in the same signed envelope as the
// firmware catalogs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_read.h"
#include "base/time.h"

namespace kelvra {

inline constexpr std::size_t softwareManifestLimit = 262144;
inline constexpr std::int64_t applicationSizeLimit = 67108864;  // 64 MiB
inline constexpr std::string_view manifestKind = "kelvra-updater";
inline constexpr std::string_view archI386 = "386";
inline constexpr std::string_view archAmd64 = "amd64";

extern const ErrorIdentity errManifestSignature;  // "Не удалось проверить подпись обновления программы"
extern const ErrorIdentity errManifestInvalid;    // "Некорректные сведения об обновлении программы"
extern const ErrorIdentity errManifestEntry;      // "Некорректный файл обновления программы"

// Where the program's own updates come from, fixed at build time: the manifest's address (read
// as a local file when it holds no "://"), the channel the manifest must name and the 32-byte
// key that must have signed it. The executables lie beside the manifest; nothing authenticates.
struct ApplicationSource {
  std::string address;
  std::string channel;
  std::string publicKey;
};

struct softwareRelease {
  std::string arch;  // "386" or "amd64"
  std::string file;  // the executable's name, fixed by the architecture
  std::int64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
  friend bool operator==(const softwareRelease&, const softwareRelease&) = default;
};

struct softwareManifest {
  std::int64_t schema = 0;
  std::string kind;
  std::string channel;
  std::string version;
  Rfc3339Time expiresAt;
  std::optional<std::vector<softwareRelease>> releases;  // missing or null: none
};

[[nodiscard]] Status readJson(const Json& value, const std::string& path, softwareRelease& r);
[[nodiscard]] Status readJson(const Json& value, const std::string& path, softwareManifest& m);
// Compact JSON with the keys in the order of the fields.
[[nodiscard]] std::string softwareManifestJSON(const softwareManifest& m);

// The executable's name for an architecture; empty for any other.
[[nodiscard]] std::string_view executableName(std::string_view arch);
// The PE machine an architecture's executable must name: i386 for "386", else x64.
[[nodiscard]] std::uint16_t requiredMachine(std::string_view arch);

// Negative, zero or positive as version a is lower than, equal to or higher than b, by their
// first three numbers; a part that is no number counts as 0.
[[nodiscard]] int compareApplicationVersions(std::string_view a, std::string_view b);

// The rules of the manifest's fields and entries, in their order; the first broken one decides.
[[nodiscard]] Status validateSoftwareManifest(const softwareManifest& m, std::string_view channel,
                                              TimePoint now);
// The envelope's signature by the source's key, then the manifest within and its rules.
[[nodiscard]] Result<softwareManifest> verifySoftwareManifest(std::string_view data,
                                                              const ApplicationSource& source,
                                                              TimePoint now);

}  // namespace kelvra
