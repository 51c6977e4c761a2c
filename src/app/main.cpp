#include "app/main.h"

#include <chrono>
#include <cstdint>
#include <thread>

#include "app/app_release.h"
#include "app/config.h"
#include "app/defaults.h"
#include "app/fetch_kit.h"
#include "app/flash_command.h"
#include "app/offline_check.h"
#include "app/start_error.h"
#include "base/console.h"
#include "base/files.h"
#include "base/json_write.h"
#include "base/options.h"
#include "desktop/desktop.h"
#include "device/diagnosis.h"
#include "model/patterns.h"
#include "publish/commands.h"
#include "publish/index.h"
#include "selfupdate/app_update.h"
#include "selfupdate/install.h"
#include "selfupdate/leftovers.h"
#include "workflow/updater.h"

namespace kelvra {

namespace {

void reportError(const Error& error) { writeStderr(error.message() + "\n"); }

// Shown by -h after the options: the commands for publishers, each with a -h of its own.
constexpr std::string_view commandsUsage =
    "Команды для публикации (у каждой свой -h):\n"
    "  release keygen|build|verify\n"
    "    \tкаталог прошивок: ключ подписи, папка публикации, её проверка\n"
    "  app-release build|verify\n"
    "    \tобновление программы: манифест с двумя EXE, его проверка\n"
    "Прошивка из командной строки (-flash [-serial S | -all | -watch] [-json], каталог как для\n"
    "-check-catalog): прибор прошивается, только если проверка каталога предлагает ему\n"
    "обновление. Код выхода 0: все приборы обновлены или обновление не требуется; 1: ошибка;\n"
    "2: неверные параметры. Ctrl+C: новые приборы не начинаются, начатая запись UPDATE.BIN\n"
    "завершается; второй Ctrl+C останавливает сразу. С -watch команда ждёт приборы и прошивает\n"
    "каждый по мере подключения, один раз за подключение, до Ctrl+C. -devices показывает диски\n"
    "приборов и почему прибор не найден.\n";

constexpr std::string_view textSerialWithAll = "параметры -serial и -all исключают друг друга";
constexpr std::string_view textSerialWithWatch = "параметры -serial и -watch исключают друг друга";
constexpr std::string_view textFlashOptionsAlone =
    "параметры -serial, -all, -watch и -json действуют только вместе с -flash";
constexpr std::string_view textKitOptionsAlone =
    "параметры -out, -family и -pid действуют только вместе с -fetch-kit";

constexpr auto appUpdateCheckLimit = std::chrono::seconds(15);

// -check-app-update: one line {"installed":...,"latest":...,"available":...} on standard output.
Status checkApplicationUpdate() {
  const ApplicationSource source = builtinApplicationSource();
  if (source.address.empty()) return fail("Сервер обновления программы не настроен");
  const Context root;
  const Context limit(root, Context::Clock::now() + appUpdateCheckLimit);
  const ApplicationUpdate found =
      applicationUpdate(limit, httpClient(), source, programVersion(), runningArchitecture());
  if (!found.status) return fail(found.status.error());
  JsonWriter json;
  json.beginObject();
  json.key("installed").value(programVersion());
  json.key("latest").value(found.latest);
  json.key("available").value(found.release.has_value());
  json.endObject();
  return writeStdout(json.text() + "\n");
}

struct MainOptions {
  RunOptions run;
  bool checkAppUpdate = false;
  std::string applyAppUpdate;
  std::int64_t updateParent = 0;
  std::string updateSHA256;
  std::string cleanupAppUpdate;
  bool licenses = false;
  bool version = false;
  bool flash = false;
  bool devices = false;
  FlashRequest flashRequest;
  bool json = false;
  bool fetchKit = false;
  std::string kitOut;
  KitRequest kitRequest;
};

void bindOptions(OptionSet& set, MainOptions& o) {
  set.addText("catalog", &o.run.catalog, "путь или HTTPS-адрес каталога");
  set.addText("config", &o.run.config, "путь к updater.json");
  set.addSwitch("check-catalog", &o.run.checkCatalog,
                "проверить каталог и BIN без подключения к шлюзу");
  set.addText("index-bins", &o.run.indexBins, "создать catalog.json в папке с BIN");
  set.addSwitch("probe", &o.run.probe, "показать данные подключённого шлюза");
  set.addSwitch("licenses", &o.licenses, "показать лицензии компонентов");
  set.addSwitch("version", &o.version, "показать версию программы");
  set.addSwitch("check-app-update", &o.checkAppUpdate, "проверить обновление программы");
  set.addText("apply-app-update", &o.applyAppUpdate, "установить проверенное обновление");
  set.addInteger("update-parent", &o.updateParent, "процесс предыдущей версии");
  set.addText("update-sha256", &o.updateSHA256, "SHA-256 обновления");
  set.addText("cleanup-app-update", &o.cleanupAppUpdate, "удалить временный файл обновления");
  set.addSwitch("flash", &o.flash, "обновить прошивку подключённого прибора без окна");
  set.addText("serial", &o.flashRequest.serial,
              "для -flash: только прибор с этим серийным номером");
  set.addSwitch("all", &o.flashRequest.all, "для -flash: все подключённые приборы параллельно");
  set.addSwitch("watch", &o.flashRequest.watch,
                "для -flash: прошивать приборы по мере подключения, до Ctrl+C");
  set.addSwitch("json", &o.json,
                "для -flash: события строками JSON; для -devices и -fetch-kit: JSON");
  set.addSwitch("devices", &o.devices, "показать диски приборов и почему прибор не найден");
  set.addSwitch(
      "fetch-kit", &o.fetchKit,
      "скачать прошивки подключённых приборов в комплект для работы без интернета (-out, -json)");
  set.addText("out", &o.kitOut, "для -fetch-kit: новая папка комплекта");
  set.addText("family", &o.kitRequest.family,
              "для -fetch-kit: семейство gateways или orvell-arc-m вместо подключённых приборов");
  set.addText("pid", &o.kitRequest.pid, "для -fetch-kit: PID прибора этого семейства");
}

// Every run mode the options can name. When several are named, the first in this order runs
// (so -probe and -check-catalog win over -flash, and -devices, a reading mode like -probe,
// comes right after it); -cleanup-app-update is no mode but work beside one.
enum class RunMode {
  version,
  applyAppUpdate,
  checkAppUpdate,
  licenses,
  indexBins,
  probe,
  devices,
  checkCatalog,
  fetchKit,
  flash,
  desktop
};

// The one mode the options ask for. Options that name no one mode are malformed: -serial with
// -all, and the options of -flash where nothing but the window would start.
Result<RunMode> chooseRunMode(const MainOptions& o) {
  if (o.flashRequest.all && !o.flashRequest.serial.empty()) {
    return fail(std::string(textSerialWithAll));
  }
  if (o.flashRequest.watch && !o.flashRequest.serial.empty()) {
    return fail(std::string(textSerialWithWatch));
  }
  if (o.version) return RunMode::version;
  if (!o.applyAppUpdate.empty()) return RunMode::applyAppUpdate;
  if (o.checkAppUpdate) return RunMode::checkAppUpdate;
  if (o.licenses) return RunMode::licenses;
  if (!o.run.indexBins.empty()) return RunMode::indexBins;
  if (o.run.probe) return RunMode::probe;
  if (o.devices) return RunMode::devices;
  if (o.run.checkCatalog) return RunMode::checkCatalog;
  if (o.fetchKit) return RunMode::fetchKit;
  if (o.flash) return RunMode::flash;
  if (o.flashRequest.all || o.flashRequest.watch || !o.flashRequest.serial.empty() || o.json) {
    return fail(std::string(textFlashOptionsAlone));
  }
  if (!o.kitOut.empty() || !o.kitRequest.family.empty() || !o.kitRequest.pid.empty()) {
    return fail(std::string(textKitOptionsAlone));
  }
  return RunMode::desktop;
}

// A mode's outcome as the exit status: its error on standard error and 1, else 0.
int writtenOrFailed(const Status& done) {
  if (done) return 0;
  reportError(done.error());
  return 1;
}

// The desktop mode for an updater that holds its catalog source and scanner: the first check,
// the USB watcher on a thread of its own for as long as the window runs, then the watcher is
// stopped and joined. The updater, going last in the caller, cancels and joins any check or
// flash still under way.
Status runApplication(updater& workflow) {
  (void)workflow.startCheck();
  Context watching;
  std::jthread watcher([&] { workflow.watchUSB(watching); });
  const Status shown = runDesktop(workflow, {.failAfterWindow = failDesktopAfterWindow(),
                                             .highContrast = highContrastAnswer()});
  watching.cancel();
  watcher.join();
  return shown;
}

}  // namespace

std::string probeRecord(const device& dev) {
  JsonWriter json;
  json.beginObject();
  json.key("pid").value(dev.pid);
  json.key("serial").value(dev.serial);
  json.key("version").value(dev.version);
  if (!dev.crc.empty()) json.key("crc32").value(dev.crc);
  json.key("settings_volume").value(dev.setsRoot);
  json.key("data_volume").value(dev.dataRoot);
  json.endObject();
  return json.text() + "\n";
}

namespace {

Status probe(const scanVolumes& scanner) {
  auto dev = singleDevice(scanner);
  if (!dev) return fail(dev.error());
  return writeStdout(probeRecord(*dev));
}

// -devices: every volume with a device label and what it forms, or why it forms nothing.
Status listDevices(bool json) {
  auto volumes = labelledVolumes();
  if (!volumes) return fail(volumes.error());
  const std::vector<VolumeFinding> findings = diagnoseVolumes(*volumes);
  return writeStdout(json ? findingsJSON(findings) : findingsText(findings));
}

Status checkCatalog(const RunOptions& options) {
  auto source = configuredCatalog(options.catalog, options.config);
  if (!source) return fail(source.error());
  return checkCatalogFiles(*source);
}

// The program's own update is offered only where no catalog was named: a technician who names
// one is working with a device, not updating the tool.
Status runDesktopMode(const RunOptions& options, const scanVolumes& scanner) {
  if (options.catalog.empty() && options.config.empty()) {
    auto started = maybeUpdateApplication(UpdateOffer{
        builtinApplicationSource(), std::string(programVersion()), questionBox(), handOverPause()});
    if (!started) return fail(started.error());
    if (*started) return {};  // the new version carries on; this one ends without a window
  }
  auto source = configuredCatalog(options.catalog, options.config);
  if (!source) return fail(source.error());
  updater workflow(*source, scanner, sharedHttpClients());
  return runApplication(workflow);
}

}  // namespace

Status run(const RunOptions& options, const scanVolumes& scanner) {
  if (!options.indexBins.empty()) return indexBINs(pathFromUtf8(options.indexBins));
  if (options.probe) return probe(scanner);
  if (options.checkCatalog) return checkCatalog(options);
  return runDesktopMode(options, scanner);
}

int runMain(std::span<const std::string> args) {
  (void)patterns();  // compiled before any other work, read-only afterwards

  // The publishers' commands are named by the first word and take options of their own; every
  // other run mode comes from the options, chosen by chooseRunMode.
  if (!args.empty() && args.front() == "release") {
    auto released = runRelease(args.subspan(1));
    if (released) return 0;
    reportError(released.error());
    return 1;
  }
  if (!args.empty() && args.front() == "app-release") {
    auto released = runAppRelease(args.subspan(1));
    if (released) return 0;
    reportError(released.error());
    return 1;
  }

  MainOptions o;
  OptionSet set(KELVRA_PROGRAM_NAME);
  bindOptions(set, o);
  auto rest = set.parse(args);
  if (!rest) {
    if (is(rest.error(), errHelpRequested)) {
      writeStderr(set.usage() + std::string(commandsUsage));
      return 0;
    }
    writeStderr(rest.error().message() + "\n" + set.usage());
    return 2;
  }
  const auto mode = chooseRunMode(o);
  if (!mode) {
    writeStderr(mode.error().message() + "\n" + set.usage());
    return 2;
  }

  // The clean-up works in the background beside whatever mode follows, and never fails; it is
  // stopped when that mode has ended.
  std::jthread cleanup;
  if (!o.cleanupAppUpdate.empty() && *mode != RunMode::version) {
    cleanup = cleanupApplicationUpdate(pathFromUtf8(o.cleanupAppUpdate));
  }

  switch (*mode) {
    case RunMode::version:
      return writtenOrFailed(writeStdout(std::string(programVersion()) + "\n"));
    case RunMode::applyAppUpdate: {
      // update.exe has no window and no console: its failures are shown in the box alone, and
      // on standard error only where there is no box.
      auto applied =
          applyApplicationUpdate(pathFromUtf8(o.applyAppUpdate), o.updateParent, o.updateSHA256);
      if (applied) return 0;
      if (!showStartError(applied.error().message())) reportError(applied.error());
      return 1;
    }
    case RunMode::checkAppUpdate:
      return writtenOrFailed(checkApplicationUpdate());
    case RunMode::licenses:
      return writtenOrFailed(writeStdout(licenseText()));
    case RunMode::fetchKit: {
      attachParentConsole();
      auto source = configuredCatalog(o.run.catalog, o.run.config);
      if (!source) return writtenOrFailed(fail(source.error()));
      return writtenOrFailed(runFetchKit(*source, o.kitRequest, pathFromUtf8(o.kitOut), o.json));
    }
    case RunMode::flash: {
      attachParentConsole();
      auto source = configuredCatalog(o.run.catalog, o.run.config);
      if (!source) {
        reportError(source.error());
        return 1;
      }
      return runFlashCommand(*source, o.flashRequest, o.json);
    }
    case RunMode::devices:
      return writtenOrFailed(listDevices(o.json));
    case RunMode::indexBins:
    case RunMode::probe:
    case RunMode::checkCatalog:
      return writtenOrFailed(run(o.run, listVolumes));
    case RunMode::desktop: {
      // What an earlier update left behind goes at each start of the program, beside the offer
      // and the window rather than before them; the sweep stops when the mode has ended.
      const std::jthread sweep = sweepUpdateLeftovers();
      auto result = run(o.run, listVolumes);
      if (result) return 0;
      reportError(result.error());
      (void)showStartError(result.error().message());
      return 1;
    }
  }
  return 1;
}

}  // namespace kelvra
