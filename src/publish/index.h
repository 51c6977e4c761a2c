// The unsigned catalog.json written into a folder of gateway or ARC images, for use as a local
// catalog and by the offline check.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/error.h"
#include "base/file_jobs.h"
#include "firmware/signed_catalog.h"

namespace kelvra {

// Two-space indented JSON followed by one newline.
[[nodiscard]] std::string indexJSON(const catalog& c);

// Replaces catalog.json in the folder as a whole; on failure the previous one stays. The images
// are read on `workers` threads.
[[nodiscard]] Status indexBINs(const std::filesystem::path& dir,
                               std::size_t workers = fileWorkers());

}  // namespace kelvra
