// Joining a catalog entry with a device: may the image be installed, and did the update take.
#pragma once

#include <string_view>

#include "base/error.h"
#include "device/handoff.h"
#include "device/identity.h"
#include "firmware/release.h"

namespace kelvra {

// Whether the image may be installed on the device according to the catalog entry: the image
// matches the entry, both are for the device's PID, and its version is above the device's.
[[nodiscard]] Status validateUpgrade(const device& dev, const release& entry,
                                     std::string_view image);

enum class UpdateVerdict {
  pending,   // no decision can be made yet
  ok,        // the device reports success and runs the target version (and CRC, when it says)
  failed,    // the device reports another result than success
  mismatch,  // the device runs the target version with another CRC
};

// The verdict after an image was handed to the device `before`: compares the device and its
// UPDATE.TXT now with what they were.
[[nodiscard]] UpdateVerdict confirmUpdate(const device& before, const device& now,
                                          const release& target, const updateReport& reportBefore,
                                          const updateReport& reportNow);

}  // namespace kelvra
