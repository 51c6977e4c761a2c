/*
 * Turns a phase, or a whole view, into what the user reads. One constant table holds the wire
 * name, headline and progress stage of each phase, and the lookups reach their row through
 * entryOf. desktopView joins these with the view's own fields; it starts from the defaults of
 * desktopContent, so whatever the view lacks keeps its placeholder.
 */
#include "workflow/view.h"

#include <iterator>
#include <ostream>

namespace kelvra {

namespace {

// U+2026 ends the first and third titles.
constexpr PhaseTitle phases[] = {
    {phaseSearching, "searching", "Ищем прибор по USB\u2026", 0},
    {phaseNoDevice, "no-device", textAwaitingDevice, 0},
    {phaseChecking, "checking", "Проверяем каталог\u2026", 0},
    {phaseReady, "ready", "Доступно обновление", 0},
    {phaseCurrent, "current", "Прошивка актуальна", 0},
    {phaseOlder, "older", "Обновление не требуется", 0},
    {phaseUnavailable, "unavailable", "Версия для этого прибора недоступна", 0},
    {phaseCatalogError, "catalog-error", "Каталог недоступен", 0},
    {phasePending, "pending", "Предыдущее обновление ожидает проверки", 0},
    {phaseVerifying, "verifying", "Готовим файл прошивки", 1},
    {phaseWriting, "writing", "Записываем файл на прибор", 2},
    {phaseSyncing, "syncing", "Проверяем запись файла", 2},
    {phaseWaiting, "waiting", "Ждём подтверждения от прибора", 3},
    {phaseClockSync, "clock-sync", "Настраиваем дату и время", 3},
    {phaseClockNtp, "clock-ntp", "Время синхронизировано", 3},
    {phaseClockPc, "clock-pc", "Время установлено по часам ПК", 3},
    {phaseSuccess, "success", "Прошивка успешно обновлена", 0},
    {phaseError, "error", "Операция остановлена", 0},
};

// Row i is the phase after phaseNone by i, so a lookup is an index.
constexpr bool inEnumOrder() {
  for (std::size_t i = 0; i < std::size(phases); ++i) {
    if (static_cast<std::size_t>(phases[i].phase) != i + 1) return false;
  }
  // The loop alone would accept a table without its last rows. phaseError is the last enumerator,
  // so its value, 18, must equal the row count.
  return static_cast<std::size_t>(phaseError) == std::size(phases);
}
static_assert(inEnumOrder(), "one row per phase, in the order of the enum");

const PhaseTitle* entryOf(Phase phase) {
  const auto index = static_cast<std::size_t>(phase);
  // phaseNone is 0 and has no row, so it gives nullptr, as does a value past the table; phaseReady
  // is 4 and gives phases[3].
  return index >= 1 && index <= std::size(phases) ? &phases[index - 1] : nullptr;
}

int progressStep(Phase phase) {
  const PhaseTitle* entry = entryOf(phase);
  return entry ? entry->step : 0;
}

}  // namespace

std::span<const PhaseTitle> phaseTitles() { return phases; }

std::string_view phaseName(Phase phase) {
  const PhaseTitle* entry = entryOf(phase);
  return entry ? entry->name : std::string_view();
}

std::string_view phaseTitle(Phase phase) {
  const PhaseTitle* entry = entryOf(phase);
  return entry ? entry->title : std::string_view();
}

std::ostream& operator<<(std::ostream& out, Phase phase) { return out << phaseName(phase); }

desktopContent desktopView(const view& v) {
  desktopContent c;
  c.status = phaseTitle(v.phase);
  c.detail = v.message;
  c.canCheck = !v.busy;
  c.canUpdate = !v.busy && v.phase == phaseReady;
  c.busy = v.busy;
  c.canClose = !v.busy;
  c.success = v.phase == phaseSuccess;
  c.progress.step = progressStep(v.phase);
  // Multiplying before dividing keeps the integer result useful: 512 of 2048 bytes give 25, while
  // 512 / 2048 * 100 would give 0. A target of size 0 must not reach the division, and percent
  // then stays -1.
  if (v.phase == phaseWriting && v.target && v.target->size > 0) {
    c.progress.percent = static_cast<int>(v.written * 100 / v.target->size);
  }
  if (v.dev) {
    c.serial = v.dev->serial;
    c.pid = v.dev->pid;
    c.installed = v.dev->version;
  }
  if (v.target) c.available = v.target->version;
  // A view in phaseWaiting can still carry the device as last found, so the pointer alone does not
  // prove that it is attached.
  c.connected = v.dev != nullptr && v.phase != phaseWaiting;
  if (c.connected) {
    c.connection = textConnected;
  } else if (v.phase == phaseWaiting) {
    c.connection = textAwaitingDevice;
  }
  return c;
}

}  // namespace kelvra
