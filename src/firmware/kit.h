// Reading a kit: signed catalogs kept in a folder, one folder per family, each beside the images
// fetched for it. They are verified exactly as the network sources' catalogs are, with the
// configured key and channel and the current time, so a kit is worth what its signature is.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/files.h"
#include "base/time.h"
#include "firmware/catalog_source.h"

namespace kelvra {

inline constexpr std::string_view kitCatalogName = "catalog.json";

// Whether the bytes are meant as a signed catalog: a JSON object with a "payload" or a
// "signature" key (letter case aside). Such a file is never read as an unsigned catalog.
[[nodiscard]] bool isSignedEnvelope(std::string_view bytes);

// The kit at `location`: a folder with <family>/catalog.json for one or both device families, a
// folder with a signed catalog.json of its own, or one signed catalog file. Nothing when what is
// there is not signed or cannot be read (an unsigned local catalog, a missing file): the caller
// keeps its usual reading. The key and channel are left to the caller.
[[nodiscard]] Result<std::optional<KitFolder>> findKit(const std::filesystem::path& location);

// The family whose catalog the kit serves: the one sourceForDevice set, else the kit's only
// family, else "gateways".
[[nodiscard]] std::string kitFamily(const KitFolder& kit);

// verifyCatalog with the kit's refusal of an expired catalog, which names the day it expired.
[[nodiscard]] Result<signedCatalog> verifyKitCatalog(std::string_view envelope,
                                                     std::string_view publicKey,
                                                     std::string_view family,
                                                     std::string_view channel, TimePoint now);

// Every catalog of the kit read and verified for its family at `now`: the first refusal.
[[nodiscard]] Status verifyKit(const KitFolder& kit, TimePoint now);

// The verified entries of kitFamily's catalog whose image the kit holds; no entries when the
// kit holds no catalog of that family.
[[nodiscard]] Result<catalog> loadKitCatalog(const KitFolder& kit, TimePoint now);

// The entry's image from beside its catalog, at most its family's image size; the caller checks
// it as every image is checked.
[[nodiscard]] Result<std::string_view> loadKitBIN(const KitFolder& kit, const release& entry,
                                                  FileBuffer& buffer);

}  // namespace kelvra
