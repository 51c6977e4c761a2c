// Kit folders as -fetch-kit writes them and `release verify` checks them: a publication folder
// per family (the kit itself when it holds one family, else one named by each family), holding
// the signed catalog as its source gave it and the images fetched for the kit's devices, and
// kit.json at the top saying what the kit holds.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "firmware/release.h"

namespace kelvra {

inline constexpr std::string_view kitDescriptionName = "kit.json";

// One family of a kit.
struct KitFamily {
  std::string family;
  std::string channel;
  Rfc3339Time expiresAt;
  std::string envelope;             // the signed catalog, byte for byte as the source gave it
  std::vector<release> held;        // the catalog's entries whose images the kit holds
  std::vector<std::string> images;  // their bytes, in the same order
};

// kit.json, compact: {"schema":1,"families":[{"family","channel","expires_at","releases"}]}.
// It restates what the signed catalogs say and is trusted for nothing else.
[[nodiscard]] std::string kitDescriptionJSON(const std::vector<KitFamily>& families);

// Writes the kit folder `out`, which must not exist; it appears complete or not at all.
[[nodiscard]] Status writeKit(const std::filesystem::path& out,
                              const std::vector<KitFamily>& families);

// Whether `dir` is a kit folder: it holds kit.json.
[[nodiscard]] bool isKitFolder(const std::filesystem::path& dir);

// Checks a kit folder as a device-side reader would: every family's catalog verified with the
// key, the channel and the current time, every image it holds checked against its entry, and
// nothing in the folder that the kit does not describe. A non-empty `family` must be one of
// the kit's.
[[nodiscard]] Status verifyKitFolder(const std::filesystem::path& dir, std::string_view family,
                                     std::string_view channel, std::string_view publicKey);

}  // namespace kelvra
