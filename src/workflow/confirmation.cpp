/*
 * Reads a device's answer as a chain of early returns, where identity, a fresh report, the result,
 * the version and the CRC each have to settle before the next one counts.
 */
#include "workflow/confirmation.h"

#include "base/text.h"
#include "model/version.h"

namespace kelvra {

InstallConfirmation confirmInstall(const device& before, const device& now, const release& target,
                                   const updateReport& reportBefore,
                                   const updateReport& reportNow) {
  if (now.pid != before.pid || now.serial != before.serial) return InstallConfirmation::pending;
  // A report equal to the one taken before the handoff belongs to an earlier update, so even a
  // success in it proves nothing about this one.
  if (reportNow == reportBefore) return InstallConfirmation::pending;
  const std::string value = result(reportNow);
  if (value.empty()) return InstallConfirmation::pending;
  if (!equalsIgnoreCase(value, reportSuccess)) return InstallConfirmation::failed;
  if (compareVersions(now.version, target.version) != 0) return InstallConfirmation::pending;
  if (now.crc.empty()) return InstallConfirmation::ok;
  return equalsIgnoreAsciiCase(now.crc, target.crc) ? InstallConfirmation::ok
                                                    : InstallConfirmation::mismatch;
}

}  // namespace kelvra
