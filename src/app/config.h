// Where catalogs come from: -catalog, -config with updater.json, the built-in source, or an
// updater.json beside the executable; and the build-time defaults.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "firmware/catalog_source.h"
#include "selfupdate/manifest.h"

namespace kelvra {

inline constexpr std::size_t configFileLimit = 65536;

// Built into the program at build time; a build may carry no catalog source.
[[nodiscard]] std::optional<catalogSource> builtinCatalogSource();
[[nodiscard]] ApplicationSource builtinApplicationSource();

[[nodiscard]] Result<catalogSource> configuredCatalog(std::string_view catalogOption,
                                                      std::string_view configOption);

// The folder that counts as the program's own: the executable's, or for an executable inside
// X/Tool.app/Contents/MacOS, the folder X that holds the bundle.
[[nodiscard]] std::filesystem::path applicationDirectory(const std::filesystem::path& executable);

// The resolution with the built-in source and the executable path given, for tests.
[[nodiscard]] Result<catalogSource> resolveCatalog(std::string_view catalogOption,
                                                   std::string_view configOption,
                                                   const std::optional<catalogSource>& builtin,
                                                   const Result<std::filesystem::path>& executable);

}  // namespace kelvra
