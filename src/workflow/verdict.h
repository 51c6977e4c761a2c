// Joining a catalog entry with a device after the image was handed over: did the update take.
#pragma once

#include "device/handoff.h"
#include "device/identity.h"
#include "firmware/release.h"

namespace kelvra {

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
