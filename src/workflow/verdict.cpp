#include "workflow/verdict.h"

#include "base/text.h"
#include "firmware/image.h"
#include "model/version.h"

namespace kelvra {

Status validateUpgrade(const device& dev, const release& entry, std::string_view image) {
  auto identity = inspectBIN(image);
  if (!identity) return fail(identity.error());
  if (auto matched = matchesEntry(*identity, entry, dev.pid); !matched) return matched;
  if (!parseVersion(dev.version).ok || compareVersions(identity->version, dev.version) <= 0) {
    return fail("Для обновления нужна версия выше " + dev.version);
  }
  return {};
}

UpdateVerdict confirmUpdate(const device& before, const device& now, const release& target,
                            const updateReport& reportBefore, const updateReport& reportNow) {
  if (now.pid != before.pid || now.serial != before.serial) return UpdateVerdict::pending;
  if (reportNow == reportBefore) return UpdateVerdict::pending;
  const std::string value = result(reportNow);
  if (value.empty()) return UpdateVerdict::pending;
  if (!equalsIgnoreCase(value, reportSuccess)) return UpdateVerdict::failed;
  if (compareVersions(now.version, target.version) != 0) return UpdateVerdict::pending;
  if (now.crc.empty()) return UpdateVerdict::ok;
  return equalsIgnoreAsciiCase(now.crc, target.crc) ? UpdateVerdict::ok : UpdateVerdict::mismatch;
}

}  // namespace kelvra
