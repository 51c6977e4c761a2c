#include "workflow/view.h"

namespace kelvra {

namespace {

// U+2026 ends the first and third titles.
constexpr PhaseTitle titles[18] = {
    {phaseSearching, "Ищем прибор по USB\u2026"},
    {phaseNoDevice, "Ожидаем прибор"},
    {phaseChecking, "Проверяем каталог\u2026"},
    {phaseReady, "Доступно обновление"},
    {phaseCurrent, "Прошивка актуальна"},
    {phaseOlder, "Обновление не требуется"},
    {phaseUnavailable, "Версия для этого прибора недоступна"},
    {phaseCatalogError, "Каталог недоступен"},
    {phasePending, "Предыдущее обновление ожидает проверки"},
    {phaseVerifying, "Готовим файл прошивки"},
    {phaseWriting, "Записываем файл на прибор"},
    {phaseSyncing, "Проверяем запись файла"},
    {phaseWaiting, "Ждём подтверждения от прибора"},
    {phaseClockSync, "Настраиваем дату и время"},
    {phaseClockNtp, "Время синхронизировано"},
    {phaseClockPc, "Время установлено по часам ПК"},
    {phaseSuccess, "Прошивка успешно обновлена"},
    {phaseError, "Операция остановлена"},
};

int progressStep(std::string_view phase) {
  if (phase == phaseVerifying) return 1;
  if (phase == phaseWriting || phase == phaseSyncing) return 2;
  if (phase == phaseWaiting || phase == phaseClockSync || phase == phaseClockNtp ||
      phase == phaseClockPc) {
    return 3;
  }
  return 0;
}

}  // namespace

const PhaseTitle (&phaseTitles())[18] { return titles; }

std::string_view phaseTitle(std::string_view phase) {
  for (const PhaseTitle& t : titles) {
    if (t.phase == phase) return t.title;
  }
  return {};
}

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
  if (v.phase == phaseWriting && v.target && v.target->size > 0) {
    c.progress.percent = static_cast<int>(v.written * 100 / v.target->size);
  }
  if (v.gateway) {
    c.serial = v.gateway->serial;
    c.pid = v.gateway->pid;
    c.installed = v.gateway->version;
  }
  if (v.target) c.available = v.target->version;
  c.connected = v.gateway != nullptr && v.phase != phaseWaiting;
  if (c.connected) {
    c.connection = textConnected;
  } else if (v.phase == phaseWaiting) {
    c.connection = textAwaitingDevice;
  }
  return c;
}

}  // namespace kelvra
