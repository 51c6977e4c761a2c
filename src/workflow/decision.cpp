/*
 * Maps a device and a loaded catalog to one phase with its message, and separately checks a
 * downloaded image before it may be written. Both paths compare versions, the first with the
 * catalog entry's and the second with the one found in the image itself.
 */
#include "workflow/decision.h"

#include "firmware/image.h"
#include "model/version.h"
#include "workflow/view.h"

namespace kelvra {

namespace {

constexpr std::string_view textNoRelease = "В каталоге нет прошивки для PID ";
// The first space is a no-break space (U+00A0).
constexpr std::string_view textOlder = "В\u00A0каталоге пока более ранняя версия";
constexpr std::string_view textCurrent = "На приборе уже установлена версия ";
constexpr std::string_view textPending =
    "На диске настроек остался UPDATE.BIN. Проверьте результат предыдущего обновления";
constexpr std::string_view textReady =
    "Оставьте прибор подключённым по USB до подтверждения обновления";

}  // namespace

const release* catalogEntryFor(const catalog& c, std::string_view pid) {
  if (!c.releases) return nullptr;
  for (const release& r : *c.releases) {
    if (r.pid == pid) return &r;
  }
  return nullptr;
}

UpdateDecision decideUpdate(const device& dev, const catalog& c,
                            const std::function<bool()>& leftoverBIN) {
  const release* entry = catalogEntryFor(c, dev.pid);
  if (entry == nullptr) return {phaseUnavailable, std::string(textNoRelease) + dev.pid, {}};
  // The sign is the entry's version against the device's: an entry 1.2 for a device on 1.3 gives a
  // negative order and ends as phaseOlder.
  const int order = compareVersions(entry->version, dev.version);
  if (order < 0) return {phaseOlder, std::string(textOlder), *entry};
  if (order == 0) return {phaseCurrent, std::string(textCurrent) + dev.version, *entry};
  if (leftoverBIN()) return {phasePending, std::string(textPending), *entry};
  return {phaseReady, std::string(textReady), *entry};
}

Status validateUpgrade(const device& dev, const release& entry, std::string_view image) {
  auto identity = inspectBIN(image);
  if (!identity) return fail(identity.error());
  if (auto matched = matchesEntry(*identity, entry, dev.pid); !matched) return matched;
  // The device's version has to parse before the comparison counts. An equal version is refused as
  // well, so 1.4 over 1.4 stops here.
  if (!parseVersion(dev.version).ok || compareVersions(identity->version, dev.version) <= 0) {
    return fail("Для обновления нужна версия выше " + dev.version);
  }
  return {};
}

}  // namespace kelvra
