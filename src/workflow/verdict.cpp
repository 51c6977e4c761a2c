/*
 * Judges a handed-over image by early returns: identity, then whether the report changed, its
 * result, the version and last the CRC, so each test can rely on those before it.
 */
#include "workflow/verdict.h"

#include "base/text.h"
#include "model/version.h"

namespace kelvra {

UpdateVerdict confirmUpdate(const device& before, const device& now, const release& target,
                            const updateReport& reportBefore, const updateReport& reportNow) {
  if (now.pid != before.pid || now.serial != before.serial) return UpdateVerdict::pending;
  // An unchanged report may be left from an earlier update, so even a success in it proves nothing
  // yet.
  if (reportNow == reportBefore) return UpdateVerdict::pending;
  const std::string value = result(reportNow);
  if (value.empty()) return UpdateVerdict::pending;
  if (!equalsIgnoreCase(value, reportSuccess)) return UpdateVerdict::failed;
  if (compareVersions(now.version, target.version) != 0) return UpdateVerdict::pending;
  if (now.crc.empty()) return UpdateVerdict::ok;
  return equalsIgnoreAsciiCase(now.crc, target.crc) ? UpdateVerdict::ok : UpdateVerdict::mismatch;
}

}  // namespace kelvra
