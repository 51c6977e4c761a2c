// The confirmation after a flash: whether the device, once UPDATE.BIN was handed to it, says it
// installed the catalog entry.
#pragma once

#include "device/handoff.h"
#include "device/identity.h"
#include "firmware/release.h"

namespace kelvra {

enum class InstallConfirmation {
  pending,   // no decision can be made yet
  ok,        // the device reports success and runs the target version (and CRC, when it says)
  failed,    // the device reports another result than success
  mismatch,  // the device runs the target version with another CRC
};

// What the device `before` says of the install now: compares the device and its UPDATE.TXT now
// with what they were when the image was handed to it.
[[nodiscard]] InstallConfirmation confirmInstall(const device& before, const device& now,
                                                 const release& target,
                                                 const updateReport& reportBefore,
                                                 const updateReport& reportNow);

}  // namespace kelvra
