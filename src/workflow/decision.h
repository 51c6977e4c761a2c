// The update decision: what the catalog offers a device, and whether a downloaded image may be
// installed under that decision. (The program's own update offer is another thing: selfupdate.)
// Both are pure, so every outcome is tested without threads or devices; the updater only publishes
// what they decide.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "device/identity.h"
#include "firmware/release.h"
#include "firmware/signed_catalog.h"
#include "workflow/view.h"

namespace kelvra {

// The entry a device of this PID is offered: the first in catalog order whose PID is the same
// text. (The catalog sources already refuse a catalog that names a PID twice.)
[[nodiscard]] const release* catalogEntryFor(const catalog& c, std::string_view pid);

struct UpdateDecision {
  Phase phase;          // phaseUnavailable, phaseOlder, phaseCurrent, phasePending or phaseReady
  std::string message;  // the detail line under the phase's title
  std::optional<release> target;  // the device's entry; none when the catalog has none
};

// What the check of `dev` against a loaded catalog ends in. `leftoverBIN` says whether UPDATE.BIN
// is on the device's settings volume; it is asked only when an update would be offered, since a
// leftover is the device's unfinished business and blocks nothing else.
[[nodiscard]] UpdateDecision decideUpdate(const device& dev, const catalog& c,
                                          const std::function<bool()>& leftoverBIN);

// Whether the image may be installed on the device according to the catalog entry: the image
// matches the entry, both are for the device's PID, and its version is above the device's.
[[nodiscard]] Status validateUpgrade(const device& dev, const release& entry,
                                     std::string_view image);

}  // namespace kelvra
