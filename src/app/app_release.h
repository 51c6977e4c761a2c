// The "app-release" command, for the people who publish the program itself: build makes the
// update folder (the signed manifest catalog.json beside the two executables), verify checks
// one as the program would before offering an update.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"

namespace kelvra {

// The arguments after the word "app-release".
[[nodiscard]] Status runAppRelease(std::span<const std::string> args);

struct AppReleaseInput {
  std::string version;
  std::string channel;
  std::filesystem::path x86;  // the 32-bit executable
  std::filesystem::path x64;  // the 64-bit executable
};

// Checks both executables (PE machine, size) and the version and channel, then makes the folder
// `out`, which must not exist: it appears complete, owner-only, or not at all.
[[nodiscard]] Status buildAppRelease(const AppReleaseInput& input, const std::filesystem::path& out,
                                     std::string_view privateKey, TimePoint expires);

// The manifest's signature and rules, and every executable it lists: length, SHA-256 and PE
// machine; no other file may be in the folder.
[[nodiscard]] Status verifyAppRelease(const std::filesystem::path& dir, std::string_view channel,
                                      std::string_view publicKey, TimePoint now);

}  // namespace kelvra
