// A volume with no room left, for showing what a write that needs room does there: a small file
// system of its own on Linux, and on any system a file that takes up what is left.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace kelvra::test {

// Mounts a tmpfs of `kib` KiB at `folder` (an empty folder) for this process alone: it lives in a
// mount namespace of the process's own and goes with it, so nothing outside ever sees it. Meant
// for a death-test child, which is single-threaded. False where this cannot be arranged
// (Windows, or no right to mount).
[[nodiscard]] bool mountSmallVolume(const std::filesystem::path& folder, unsigned kib);

// Whether mountSmallVolume can work here at all, to skip a test before starting a child.
[[nodiscard]] bool smallVolumesAvailable();

// Creates `path` and writes to it until its volume refuses for want of room; succeeds only when
// the volume said so. The file stays until the caller removes it.
[[nodiscard]] Status fillVolume(const std::filesystem::path& path);

}  // namespace kelvra::test
