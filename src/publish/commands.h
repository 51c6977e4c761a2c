// The "release" command: keygen, build and verify for the people who publish firmware.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/options.h"

namespace kelvra {

// The arguments after the word "release".
[[nodiscard]] Status runRelease(std::span<const std::string> args);

// The options of a subcommand; a parse error is shown with the option list and returned.
[[nodiscard]] Result<std::vector<std::string>> parseCommandOptions(
    OptionSet& set, std::span<const std::string> args);

// The seed in a key file that keygen wrote, as 32 bytes; the key never appears in an error text.
[[nodiscard]] Result<std::string> readPrivateSeed(const std::filesystem::path& path);

// Writes a new signing key (owner-only, created exclusively) and prints its public key.
[[nodiscard]] Status generateReleaseKey(const std::filesystem::path& path);

}  // namespace kelvra
