// The JSON form of a catalog entry. The keys, in this order: "pid" (optional), "model"
// (optional), "hardware_revision" (optional), "version", "file", "size", "sha256", "crc32"
// (optional); optional keys are left out when empty.
#pragma once

#include <string>

#include "base/error.h"
#include "base/json_read.h"
#include "base/json_write.h"
#include "firmware/release.h"

namespace kelvra {

void writeJson(JsonWriter& json, const release& entry);
[[nodiscard]] Status readJson(const Json& value, const std::string& path, release& entry);

}  // namespace kelvra
