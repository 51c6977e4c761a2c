#include "workflow/flash.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/read.h"
#include "base/text.h"
#include "base/time.h"
#include "device/handoff.h"
#include "device_sim_live.h"
#include "firmware/firmware_api.h"
#include "firmware/signed_catalog.h"
#include "model/pid.h"
#include "support/api_server.h"
#include "support/firmware.h"
#include "support/fixtures.h"
#include "support/flash_scanner.h"
#include "workflow/updater.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;
using test::FlashScanner;
using test::HasError;
using test::HasMessage;
using test::IsOk;
using test::unixSeconds;

constexpr const char* serial = "1234567890";
// Long enough for a loaded machine under a sanitizer; only the rows that wait for the deadline
// on purpose use a short one.
constexpr auto patience = 30s;
constexpr auto shortDeadline = 1500ms;

// A file in the root of a device's volume.
std::string fileText(const std::string& root, const char* name) {
  return test::fileText(rootFile(root, name));
}
bool exists(const std::string& root, const char* name) {
  return test::pathExists(rootFile(root, name));
}

// The DATETIME value the settings end with, or -1.
std::int64_t dateTimeAtEnd(const std::string& settings, const std::string& before) {
  const std::string head = before + "DATETIME=";
  if (!settings.starts_with(head) || !settings.ends_with("\r\n")) return -1;
  return std::stoll(settings.substr(head.size(), settings.size() - head.size() - 2));
}

std::optional<int> localNtpPort() {
  const char* port = std::getenv("KELVRA_TEST_NTP_PORT");
  if (port == nullptr || *port == '\0') return std::nullopt;
  return std::atoi(port);
}

struct Progress {
  std::string phase;
  std::int64_t written = 0;
  friend bool operator==(const Progress&, const Progress&) = default;
};

std::ostream& operator<<(std::ostream& out, const Progress& p) {
  return out << p.phase << " " << p.written;
}

// The phases a flash reports, in order, each once however many chunks were written.
std::vector<std::string> phasesOf(const std::vector<Progress>& progress) {
  std::vector<std::string> phases;
  for (const Progress& p : progress) {
    if (phases.empty() || phases.back() != p.phase) phases.push_back(p.phase);
  }
  return phases;
}

// One gateway (or ARC device) with its target image, played by a live simulated device.
struct Rig {
  sim::DeviceSetup setup;
  std::string image;
  release target;
  std::optional<sim::LiveDevice> live;
  std::optional<FlashScanner> scan;
  device shown;

  Rig(const test::ScratchDir& dir, const std::string& name, sim::DeviceSetup s,
      sim::LiveOptions options, std::uint32_t targetVersion = 0x1024)
      : setup(std::move(s)) {
    const std::uint32_t pid = pidValue(setup.pid);
    image = test::makeImage(pid, targetVersion);
    target = test::entryFor(image);
    target.file = target.pid + "-" + target.version + ".bin";
    auto made = sim::Device::layout(setup, dir.folder(name + "-sets"), dir.folder(name + "-data"));
    EXPECT_THAT(made, IsOk());
    if (!made) return;
    options.pollPeriod = 2ms;
    options.settle = 20ms;
    options.waitForCue = true;
    if (options.reboot) options.reboot->away = 30ms;
    live.emplace(*made, std::move(options));
    scan.emplace(*live);
    auto found = deviceBySerial(live->scanner(), setup.serial, setup.pid);
    EXPECT_THAT(found, IsOk());
    if (found) shown = *found;
  }

  const sim::Device& dev() const { return live->device(); }
  std::string settings() const { return fileText(dev().setsRoot(), "SETTINGS.TXT"); }
  // SETTINGS.TXT as the device writes it once it runs `version`, with these lines added.
  std::string settingsWith(const char* version, std::vector<std::string> lines = {}) const {
    sim::DeviceSetup after = setup;
    after.version = version;
    for (std::string& line : lines) after.settingsLines.push_back(std::move(line));
    return sim::settingsBytes(after);
  }
};

sim::DeviceSetup gateway(std::vector<std::string> lines = {"NTP_TZHOUR=3"}) {
  sim::DeviceSetup setup;
  setup.pid = "0801";
  setup.serial = serial;
  setup.version = "1.23";
  setup.crc = "89A1897F";
  setup.settingsLines = std::move(lines);
  return setup;
}

sim::DeviceSetup arcDevice() {
  sim::DeviceSetup setup;
  setup.family = sim::Family::arc;
  setup.pid = "0501";
  setup.serial = serial;
  setup.version = "1.23";
  return setup;
}

class FlashDeviceTest : public ::testing::Test {
 protected:
  FlashOutcome run(Rig& rig, Context::Clock::duration deadline = patience,
                   const std::function<void(Phase)>& atPhase = {}, bool stopped = false) {
    Context root;
    if (stopped) root.cancel();
    const Context context(root, Context::Clock::now() + deadline);
    FlashTiming timing;
    timing.pollPeriod = 20ms;
    progress_.clear();
    return flashDevice(
        context, rig.scan->scanner(), rig.shown, rig.target, rig.image,
        [&](Phase phase, std::int64_t written) {
          if (atPhase) atPhase(phase);
          progress_.push_back({std::string(phaseName(phase)), written});
        },
        timing);
  }

  test::ScratchDir dir_;
  std::vector<Progress> progress_;
};

TEST_F(FlashDeviceTest, TheDeviceAnswersAndTheFlashEndsAsItSays) {
  const std::string crc = test::entryFor(test::makeImage(0x0801, 0x1024)).crc;
  const std::vector<std::string> written = {"writing", "syncing", "waiting"};
  const std::vector<std::string> clockPc = {"writing", "syncing", "waiting", "clock-sync",
                                            "clock-pc"};
  enum class Found { none, oldVersion, newVersion };
  struct Case {
    const char* name;
    sim::DeviceSetup setup = gateway();
    sim::LiveOptions options{};
    bool movesRoots = false;
    // Before the flash: an UPDATE.TXT from an earlier update.
    std::string earlierReport{};
    // At the first poll: the target version appears without a new report.
    bool versionWithoutReport = false;
    // When "waiting" is reported: the device leaves the scanner for good.
    bool vanishesAfterStaging = false;
    // When "waiting" is reported, before the re-save: SETTINGS.TXT becomes these bytes.
    std::string settingsBeforeResave{};
    // At the first poll: the target version appears with these bytes as UPDATE.TXT, shown by
    // a device of this serial (empty: the device's own).
    std::string garbageReport{};
    std::string serialAtFirstPoll{};
    bool shortDeadline = false;
    std::string message{};  // empty: success
    Found found = Found::none;
    std::vector<std::string> phases{};
    // SETTINGS.TXT at the end, as the device left it (no clock line) unless `clockLine`.
    std::vector<std::string> deviceLines{};
    const char* settingsVersion = "1.24";
    bool clockLine = false;
    bool binStays = false;
  };
  const std::string neverConfirmed =
      "Прибор не подтвердил установку версии 1.24. Проверьте подключение и UPDATE.TXT на диске "
      "настроек";
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 151 + 7) & 0xFF);
  // "Результат обновления: Успешно" in UTF-16LE with its byte-order mark.
  std::string utf16Success = "\xFF\xFE";
  for (const char16_t unit : std::u16string_view(u"Результат обновления: Успешно\r\n")) {
    utf16Success += static_cast<char>(unit & 0xFF);
    utf16Success += static_cast<char>(unit >> 8);
  }
  const Case cases[] = {
      {.name = "gateway: confirmed, then the PC clock",
       .found = Found::newVersion,
       .phases = clockPc,
       .clockLine = true},
      {.name = "gateway rebooting under other roots: found and set there",
       .options = {.reboot = sim::Reboot{}},
       .movesRoots = true,
       .found = Found::newVersion,
       .phases = clockPc,
       .clockLine = true},
      {.name = "report in Windows-1251 with LF",
       .options = {.format = {sim::ReportEncoding::cp1251, false}},
       .found = Found::newVersion,
       .phases = clockPc,
       .clockLine = true},
      {.name = "ARC device: no clock step",
       .setup = arcDevice(),
       .options = {.format = {sim::ReportEncoding::utf8Bom, true}},
       .found = Found::newVersion,
       .phases = written,
       .settingsVersion = "1.24"},
      {.name = "CRC written in lower case is the same CRC",
       .options = {.shownCRC = "lower"},
       .found = Found::newVersion,
       .phases = clockPc,
       .clockLine = true},
      {.name = "refusal ends the flash at once, the old version still shown",
       .options = {.refusal = "Ошибка записи"},
       .message = "Прибор отклонил обновление (Ошибка записи)",
       .found = Found::oldVersion,
       .phases = written,
       .settingsVersion = "1.23"},
      {.name = "another CRC",
       .options = {.shownCRC = "DEADBEEF"},
       .message = "Прибор сообщил CRC DEADBEEF вместо " + crc,
       .found = Found::newVersion,
       .phases = written},
      {.name = "UPDATE.BIN kept after confirming: no clock step",
       .options = {.keepsBIN = true},
       .message = "Прошивка установлена. Не удалось безопасно настроить дату: файл обновления "
                  "ещё присутствует",
       .found = Found::newVersion,
       .phases = written,
       .binStays = true},
      {.name = "clock keys the device rewrote are refused: the file stays as the device left it",
       .setup = gateway({}),
       .options = {.rewritesSettings = sim::SettingsRewrite{"NTP_TZHOUR=15"}},
       .message = "Прошивка установлена. Не удалось настроить дату и время (Некорректный "
                  "часовой пояс прибора)",
       .found = Found::newVersion,
       .phases = {"writing", "syncing", "waiting", "clock-sync"},
       .deviceLines = {}},
      {.name = "never answers",
       .options = {.ignoresImage = true},
       .shortDeadline = true,
       .message = "Прибор не подтвердил установку версии 1.24. Проверьте подключение и "
                  "UPDATE.TXT на диске настроек",
       .phases = written,
       .settingsVersion = "1.23",
       .binStays = true},
      {.name = "success reported with the old version is no answer",
       .options = {.keepsOldVersion = true},
       .shortDeadline = true,
       .message = "Прибор не подтвердил установку версии 1.24. Проверьте подключение и "
                  "UPDATE.TXT на диске настроек",
       .phases = written,
       .settingsVersion = "1.23"},
      {.name = "an earlier success report left unchanged is no answer",
       .options = {.ignoresImage = true},
       .earlierReport = "Результат обновления: Успешно",
       .versionWithoutReport = true,
       .shortDeadline = true,
       .message = "Прибор не подтвердил установку версии 1.24. Проверьте подключение и "
                  "UPDATE.TXT на диске настроек",
       .phases = written,
       .binStays = true},
      // Answers the program cannot take for one: each is no answer at all, so the flash ends at
      // its deadline with the device and its files as the device left them.
      {.name = "UPDATE.TXT of 64 KiB + 1 that begins with success",
       .options = {.ignoresImage = true},
       .garbageReport = sim::resultLine("Успешно") + "\r\n" + std::string(65536, 'x'),
       .shortDeadline = true,
       .message = neverConfirmed,
       .phases = written,
       .binStays = true},
      {.name = "binary UPDATE.TXT",
       .options = {.ignoresImage = true},
       .garbageReport = binary,
       .shortDeadline = true,
       .message = neverConfirmed,
       .phases = written,
       .binStays = true},
      {.name = "NUL bytes inside the result line",
       .options = {.ignoresImage = true},
       .garbageReport = std::string("Результат") + '\0' + "обновления: Успешно\r\n",
       .shortDeadline = true,
       .message = neverConfirmed,
       .phases = written,
       .binStays = true},
      {.name = "UPDATE.TXT in UTF-16, an encoding the device does not use",
       .options = {.ignoresImage = true},
       .garbageReport = utf16Success,
       .shortDeadline = true,
       .message = neverConfirmed,
       .phases = written,
       .binStays = true},
      {.name = "success reported by a device with another serial",
       .options = {.ignoresImage = true},
       .garbageReport = sim::resultLine("Успешно") + "\r\n",
       .serialAtFirstPoll = "1234567899",
       .shortDeadline = true,
       .message = neverConfirmed,
       .phases = written,
       .binStays = true},
      {.name = "SETTINGS.TXT of another serial before the re-save: never written over",
       .options = {.ignoresImage = true},
       .settingsBeforeResave = "FW_VERSION=1.23\r\nSERIAL_NUM=1234567891\r\nNTP_TZHOUR=3\r\n",
       .shortDeadline = true,
       .message = "Прибор не подтвердил обновление. Не удалось сохранить SETTINGS.TXT (Прибор "
                  "изменился после записи BIN)",
       .phases = written,
       .binStays = true},
      {.name = "gone before the re-save: the failed re-save is named at the deadline",
       .options = {.ignoresImage = true},
       .vanishesAfterStaging = true,
       .shortDeadline = true,
       .message = "Прибор не подтвердил обновление. Не удалось сохранить SETTINGS.TXT (Прибор "
                  "изменился после записи BIN)",
       .phases = written,
       .settingsVersion = "1.23",
       .binStays = true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::LiveOptions options = c.options;
    if (options.shownCRC == "lower") options.shownCRC = asciiLower(crc);
    const std::string name = "dev" + std::to_string(n++);
    if (c.movesRoots) {
      options.reboot->setsRoot = pathToUtf8(dir_.path() / (name + "-sets2"));
      options.reboot->dataRoot = pathToUtf8(dir_.path() / (name + "-data2"));
    }
    Rig rig(dir_, name, c.setup, options);
    ASSERT_TRUE(rig.live.has_value());
    if (!c.earlierReport.empty()) {
      ASSERT_THAT(rig.dev().writeReport(c.earlierReport, {}), IsOk());
    }
    const std::string reportBefore = fileText(rig.dev().setsRoot(), "UPDATE.TXT");
    rig.scan->arm([&] {
      if (c.versionWithoutReport || !c.garbageReport.empty()) {
        EXPECT_THAT(rig.dev().install("1.24", rig.target.crc), IsOk());
      }
      if (!c.serialAtFirstPoll.empty()) {
        sim::DeviceSetup other = c.setup;
        other.version = "1.24";
        other.serial = c.serialAtFirstPoll;
        test::writeFile(rootFile(rig.dev().setsRoot(), "SETTINGS.TXT"), sim::settingsBytes(other));
        std::filesystem::rename(rootFile(rig.dev().dataRoot(), serial),
                                rootFile(rig.dev().dataRoot(), c.serialAtFirstPoll));
      }
      if (!c.garbageReport.empty()) {
        test::writeFile(rootFile(rig.dev().setsRoot(), "UPDATE.TXT"), c.garbageReport);
      }
    });

    const TimePoint before = nowUtc();
    const FlashOutcome outcome =
        run(rig, c.shortDeadline ? shortDeadline : patience, [&](Phase phase) {
          if (c.vanishesAfterStaging && phase == phaseWaiting) rig.dev().setPresent(false);
          if (!c.settingsBeforeResave.empty() && phase == phaseWaiting) {
            test::writeFile(rootFile(rig.dev().setsRoot(), "SETTINGS.TXT"), c.settingsBeforeResave);
          }
        });
    const TimePoint after = nowUtc();

    if (c.message.empty()) {
      EXPECT_THAT(outcome.status, IsOk());
    } else {
      EXPECT_THAT(outcome.status, HasMessage(c.message));
    }
    EXPECT_EQ(phasesOf(progress_), c.phases);
    switch (c.found) {
      case Found::none:
        EXPECT_FALSE(outcome.found.has_value());
        break;
      case Found::oldVersion:
      case Found::newVersion:
        ASSERT_TRUE(outcome.found.has_value());
        EXPECT_EQ(outcome.found->version, c.found == Found::newVersion ? "1.24" : "1.23");
        EXPECT_EQ(outcome.found->setsRoot, rig.dev().setsRoot());
        EXPECT_EQ(outcome.found->dataRoot, rig.dev().dataRoot());
        EXPECT_NE(outcome.found->setsRoot == rig.shown.setsRoot, c.movesRoots);
        break;
    }
    rig.dev().setPresent(true);
    // Nothing the program does loses the device's settings: they are as the device left them,
    // plus the clock line when the clock step succeeded.
    std::vector<std::string> lines = c.deviceLines;
    if (options.rewritesSettings) lines.push_back(options.rewritesSettings->line);
    std::string deviceLeft = rig.settingsWith(c.settingsVersion, lines);
    if (!c.settingsBeforeResave.empty()) deviceLeft = c.settingsBeforeResave;
    if (!c.serialAtFirstPoll.empty()) {
      sim::DeviceSetup other = c.setup;
      other.version = "1.24";
      other.serial = c.serialAtFirstPoll;
      deviceLeft = sim::settingsBytes(other);
    }
    const std::string settings = rig.settings();
    if (c.clockLine) {
      const std::int64_t value = dateTimeAtEnd(settings, deviceLeft);
      EXPECT_GE(value, unixSeconds(before) + 10800) << settings;
      EXPECT_LE(value, unixSeconds(after) + 10800) << settings;
    } else {
      EXPECT_EQ(settings, deviceLeft);
    }
    // UPDATE.BIN is the device's: the program never removes it.
    EXPECT_EQ(exists(rig.dev().setsRoot(), "UPDATE.BIN"), c.binStays);
    if (c.binStays) {
      EXPECT_EQ(fileText(rig.dev().setsRoot(), "UPDATE.BIN"), rig.image);
    }
    if (c.message.empty() || c.found != Found::none) {
      EXPECT_NE(fileText(rig.dev().setsRoot(), "UPDATE.TXT"), reportBefore);
    }
  }
}

TEST_F(FlashDeviceTest, FailuresBeforeStagingWriteNothing) {
  enum class Change {
    none,
    version,
    roots,
    unplugged,
    bigReport,
    expired,
    stopped,
    leftoverBIN,
    image
  };
  struct Case {
    const char* name;
    Change change;
    std::string message;
  } cases[] = {
      {"image of another PID", Change::image, "PID файла 0802 не совпадает с PID прибора 0801"},
      {"device shows another version than when ready", Change::version,
       std::string(errDeviceNotAsShown.text)},
      {"device under other roots than when ready", Change::roots,
       std::string(errDeviceNotAsShown.text)},
      {"device unplugged", Change::unplugged, std::string(errDeviceNotAsShown.text)},
      {"UPDATE.TXT too large to read", Change::bigReport,
       "Не удалось прочитать предыдущий результат обновления (Файл превышает допустимый "
       "размер)"},
      {"deadline already over", Change::expired,
       "Время ожидания прибора истекло (Время ожидания истекло)"},
      // A stop is no timeout: the message says it was stopped in time.
      {"stopped before staging", Change::stopped, std::string(textStoppedBeforeStaging)},
      {"UPDATE.BIN already there", Change::leftoverBIN, std::string(errBINExists.text)},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(dir_, "dev" + std::to_string(n++), gateway(), {});
    ASSERT_TRUE(rig.live.has_value());
    switch (c.change) {
      case Change::version:
        ASSERT_THAT(rig.dev().install("1.22", "89A1897F"), IsOk());
        break;
      case Change::roots:
        rig.shown.setsRoot = dir_.folder("elsewhere");
        break;
      case Change::unplugged:
        rig.dev().setPresent(false);
        break;
      case Change::bigReport:
        test::writeFile(rootFile(rig.dev().setsRoot(), "UPDATE.TXT"), std::string(70000, 'x'));
        break;
      case Change::leftoverBIN:
        test::writeFile(rootFile(rig.dev().setsRoot(), "UPDATE.BIN"), "old");
        break;
      case Change::image:
        rig.image = test::makeImage(0x0802, 0x1024);
        break;
      case Change::none:
      case Change::expired:
      case Change::stopped:
        break;
    }
    const auto files = test::treeSnapshot(dir_.path());
    const FlashOutcome outcome =
        run(rig, c.change == Change::expired ? -1s : patience, {}, c.change == Change::stopped);
    EXPECT_THAT(outcome.status, HasMessage(c.message));
    EXPECT_FALSE(outcome.found.has_value());
    EXPECT_EQ(test::treeSnapshot(dir_.path()), files);
    // A pre-existing UPDATE.BIN fails at its creation, after "writing" 0 was shown.
    EXPECT_EQ(progress_.empty(), c.change != Change::leftoverBIN);
    if (c.change == Change::leftoverBIN) {
      EXPECT_THAT(outcome.status, HasError(errBINExists));
    }
    if (c.change == Change::stopped) {
      EXPECT_THAT(outcome.status, HasError(errCancelled));
    }
    if (c.change == Change::roots || c.change == Change::version || c.change == Change::unplugged) {
      EXPECT_THAT(outcome.status, HasError(errDeviceNotAsShown));
    }
    rig.dev().setPresent(true);
  }
}

TEST_F(FlashDeviceTest, EachChunkIsReportedAndTheLastOneAsSyncing) {
  // Any length: the staging reports a running total after each 32 KiB.
  const std::string root = dir_.folder("sets");
  std::vector<Progress> seen;
  ASSERT_THAT(stageBIN(root, std::string(100000, 'x'),
                       stagingProgress(100000,
                                       [&](Phase phase, std::int64_t written) {
                                         seen.push_back({std::string(phaseName(phase)), written});
                                       })),
              IsOk());
  EXPECT_EQ(seen,
            (std::vector<Progress>{
                {"writing", 32768}, {"writing", 65536}, {"writing", 98304}, {"syncing", 100000}}));
}

// Publications of an updater, in order.
class Publications {
 public:
  void add(const view& v) {
    const std::lock_guard lock(mu_);
    views_.push_back(v);
  }
  std::vector<view> since(std::uint64_t revision) const {
    const std::lock_guard lock(mu_);
    std::vector<view> out;
    for (const view& v : views_) {
      if (v.revision > revision) out.push_back(v);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<view> views_;
};

class UpdaterFlashTest : public ::testing::Test {
 protected:
  // A gateway offered 1.24 by a local catalog, checked and "ready".
  void ready(sim::DeviceSetup setup, sim::LiveOptions options = {},
             std::optional<catalogSource> source = std::nullopt,
             Context::Clock::duration deadline = patience, int ntpPort = 123) {
    rig_.emplace(dir_, "gw", std::move(setup), std::move(options));
    ASSERT_TRUE(rig_->live.has_value());
    writeCatalog();
    UpdaterOptions settings;
    settings.flashDeadline = deadline;
    settings.flash.pollPeriod = 20ms;
    settings.flash.ntpPort = ntpPort;
    settings.published = [this](const view& v) { publications_.add(v); };
    LocalCatalogFile local;
    local.path = pathToUtf8(dir_.path() / "catalog.json");
    updater_.emplace(source.value_or(local), rig_->scan->scanner(), sharedHttpClients(),
                     std::move(settings));
    ASSERT_TRUE(updater_->startCheck());
    const view checked = settled();
    ASSERT_EQ(checked.phase, phaseReady) << checked.message;
    readyView_ = checked;
  }
  void writeCatalog(bool withImage = true) {
    test::writeFile(dir_.path() / "catalog.json",
                    catalogJSON(catalog{1, std::vector<release>{rig_->target}}));
    if (withImage) test::writeFile(dir_.path() / rig_->target.file, rig_->image);
  }
  view settled() {
    const Context waiting;
    const auto until = Context::Clock::now() + patience;
    while (updater_->snapshot().busy && Context::Clock::now() < until) {
      (void)waiting.sleepFor(2ms);
    }
    return updater_->snapshot();
  }
  view flashed() {
    rig_->scan->arm();
    EXPECT_TRUE(updater_->startFlash(readyView_.revision));
    return settled();
  }

  test::ScratchDir dir_;
  Publications publications_;
  std::optional<Rig> rig_;
  std::optional<updater> updater_;
  view readyView_;
};

TEST_F(UpdaterFlashTest, OnlyTheReadyViewTheWindowDrewStartsAFlash) {
  ready(gateway(), {.ignoresImage = true}, std::nullopt, shortDeadline);
  const std::uint64_t drawn = readyView_.revision;
  EXPECT_FALSE(updater_->startFlash(drawn - 1));
  EXPECT_FALSE(updater_->startFlash(drawn + 1));
  updater_->publish(readyView_);  // the same view again, under a newer revision
  EXPECT_FALSE(updater_->startFlash(drawn));
  for (const Phase phase : {phasePending, phaseCurrent, phaseError}) {
    SCOPED_TRACE(phase);
    view other = readyView_;
    other.phase = phase;
    updater_->publish(other);
    EXPECT_FALSE(updater_->startFlash(updater_->snapshot().revision));
  }
  view busy = readyView_;
  busy.busy = true;
  updater_->publish(busy);
  EXPECT_FALSE(updater_->startFlash(updater_->snapshot().revision));
  updater_->publish(readyView_);
  ASSERT_TRUE(updater_->startClose());
  EXPECT_FALSE(updater_->startFlash(updater_->snapshot().revision));
  // None of the refusals touched the device.
  EXPECT_FALSE(exists(rig_->dev().setsRoot(), "UPDATE.BIN"));
}

// The whole sequence the window sees, for a gateway whose clock is set from `ntpPort` or the PC.
void expectSuccessfulUpdate(const std::vector<view>& views, const view& readyView,
                            const char* clockPhase, const std::string& message) {
  ASSERT_FALSE(views.empty());
  std::vector<Progress> seen;
  for (const view& v : views) seen.push_back({std::string(phaseName(v.phase)), v.written});
  std::vector<Progress> expected = {{"verifying", 0}, {"writing", 0}};
  for (std::int64_t t = 32768; t < 442368; t += 32768) expected.push_back({"writing", t});
  expected.insert(
      expected.end(),
      {{"syncing", 442368}, {"waiting", 0}, {"clock-sync", 0}, {clockPhase, 0}, {"success", 0}});
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(views.front().message, "Проверяем версию и контрольные суммы");
  for (std::size_t i = 0; i + 1 < views.size(); ++i) {
    EXPECT_TRUE(views[i].busy) << views[i].phase;
    EXPECT_EQ(views[i].dev, readyView.dev) << views[i].phase;
    EXPECT_EQ(views[i].target, readyView.target) << views[i].phase;
    if (i > 0) {
      EXPECT_EQ(views[i].message, "Оставьте USB и питание подключёнными");
    }
  }
  const view& last = views.back();
  EXPECT_FALSE(last.busy);
  EXPECT_EQ(last.message, message);
  ASSERT_NE(last.dev, nullptr);
  EXPECT_EQ(last.dev->version, "1.24");
  EXPECT_EQ(last.dev->crc, readyView.target->crc);
}

TEST_F(UpdaterFlashTest, AGatewayIsUpdatedAndItsClockSetFromThePc) {
  ready(gateway({"NTP_TZHOUR=3"}), {.reboot = sim::Reboot{}});
  const TimePoint before = nowUtc();
  const view done = flashed();
  const TimePoint after = nowUtc();
  expectSuccessfulUpdate(publications_.since(readyView_.revision), readyView_, "clock-pc",
                         "Прибор подтвердил установку версии 1.24. Дата и время установлены по "
                         "часам ПК.");
  const std::int64_t value = dateTimeAtEnd(rig_->settings(), rig_->settingsWith("1.24", {}));
  EXPECT_GE(value, unixSeconds(before) + 10800);
  EXPECT_LE(value, unixSeconds(after) + 10800);
  EXPECT_EQ(done.phase, phaseSuccess);
}

TEST_F(UpdaterFlashTest, AGatewayWithAnNtpServerGetsItsTime) {
  const auto port = localNtpPort();
  if (!port) GTEST_SKIP() << "KELVRA_TEST_NTP_PORT is not set: no local time server";
  ready(gateway({"NTP_HOST=127.0.0.1", "NTP_TZHOUR=-2"}), {}, std::nullopt, patience, *port);
  const TimePoint before = nowUtc();
  (void)flashed();
  const TimePoint after = nowUtc();
  expectSuccessfulUpdate(publications_.since(readyView_.revision), readyView_, "clock-ntp",
                         "Прибор подтвердил установку версии 1.24. Дата и время синхронизированы "
                         "с NTP.");
  // The server is this machine's clock; half the exchange may add a second.
  const std::int64_t value = dateTimeAtEnd(rig_->settings(), rig_->settingsWith("1.24"));
  EXPECT_GE(value, unixSeconds(before) - 7200);
  EXPECT_LE(value, unixSeconds(after) - 7200 + 1);
}

TEST_F(UpdaterFlashTest, AnArcDeviceGoesFromWaitingToSuccess) {
  ready(arcDevice());
  const view done = flashed();
  std::vector<std::string> phases;
  for (const view& v : publications_.since(readyView_.revision)) {
    if (phases.empty() || phases.back() != phaseName(v.phase)) {
      phases.emplace_back(phaseName(v.phase));
    }
  }
  EXPECT_EQ(phases,
            (std::vector<std::string>{"verifying", "writing", "syncing", "waiting", "success"}));
  EXPECT_EQ(done.message, "Прибор подтвердил установку версии 1.24");
  EXPECT_EQ(done.written, 0);
}

TEST_F(UpdaterFlashTest, AnErrorShowsTheDeviceAsFoundOrAsItWas) {
  struct Case {
    const char* name;
    sim::LiveOptions options{};
    bool movesRoots = false;
    bool imageMissing = false;
    std::string message;
    // The view's device afterwards: the one found with the answer, or the ready one.
    bool asFound = false;
  };
  const Case cases[] = {
      {.name = "image missing beside the catalog",
       .imageMissing = true,
       .message = "Не удалось получить BIN из каталога (",
       .asFound = false},
      {.name = "refusal after a reboot under other roots",
       .options = {.reboot = sim::Reboot{}, .refusal = "Ошибка записи"},
       .movesRoots = true,
       .message = "Прибор отклонил обновление (Ошибка записи)",
       .asFound = true},
      {.name = "no answer",
       .options = {.keepsOldVersion = true},
       .message = "Прибор не подтвердил установку версии 1.24",
       .asFound = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    updater_.reset();
    rig_.reset();
    sim::LiveOptions options = c.options;
    if (c.movesRoots) {
      options.reboot->setsRoot = pathToUtf8(dir_.path() / "moved-sets");
      options.reboot->dataRoot = pathToUtf8(dir_.path() / "moved-data");
    }
    ready(gateway(), options, std::nullopt, c.options.keepsOldVersion ? shortDeadline : patience);
    if (c.imageMissing) std::filesystem::remove(dir_.path() / rig_->target.file);
    const view done = flashed();
    EXPECT_EQ(done.phase, phaseError);
    EXPECT_TRUE(done.message.starts_with(c.message)) << done.message;
    EXPECT_FALSE(done.busy);
    ASSERT_NE(done.dev, nullptr);
    if (c.asFound) {
      EXPECT_EQ(done.dev->setsRoot, rig_->dev().setsRoot());
      EXPECT_NE(done.dev->setsRoot, readyView_.dev->setsRoot);
    } else {
      EXPECT_EQ(done.dev, readyView_.dev);
    }
  }
}

TEST_F(UpdaterFlashTest, AfterAFlashTheWatcherChecksOnlyADeviceThatChanged) {
  struct Case {
    const char* name;
    sim::LiveOptions options;
    Phase phase;        // of the flash
    bool installLater;  // the device shows the new version after the flash ended
    Phase after;        // the phase once the watcher has looked a few times
  } cases[] = {
      {"success: the view already holds the device as it is now",
       {},
       phaseSuccess,
       false,
       phaseSuccess},
      {"error, then the device shows the new version: checked again",
       {.ignoresImage = true},
       phaseError,
       true,
       phaseCurrent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    updater_.reset();
    rig_.reset();
    ready(gateway(), c.options, std::nullopt, c.options.ignoresImage ? shortDeadline : patience);
    const view done = flashed();
    ASSERT_EQ(done.phase, c.phase) << done.message;
    if (c.installLater) {
      ASSERT_THAT(rig_->dev().install("1.24", rig_->target.crc), IsOk());
    }
    {
      std::jthread watcher([&](std::stop_token stop) {
        const Context context(std::move(stop));
        updater_->watchUSB(context, 1ms);
      });
      const Context waiting;
      const int from = rig_->scan->scans();
      const auto until = Context::Clock::now() + patience;
      while (rig_->scan->scans() < from + 5 && Context::Clock::now() < until) {
        (void)waiting.sleepFor(2ms);
      }
      EXPECT_GE(rig_->scan->scans(), from + 5);
    }
    const view now = settled();
    EXPECT_EQ(now.phase, c.after) << now.message;
    if (!c.installLater) {
      EXPECT_EQ(now.revision, done.revision);
    }
  }
}

TEST_F(UpdaterFlashTest, ACatalogThatChangedKeepsItsIdentityInTheError) {
  auto api = test::ApiServer::fromEnvironment();
  if (!api) GTEST_SKIP() << api.error().message();
  ASSERT_THAT(api->reset(), IsOk());
  // The service's publication offers 1.23 for PID 0801.
  sim::DeviceSetup setup = gateway();
  setup.version = "1.22";
  FirmwareApiService source = api->source("gateways", "0801");
  source.pid.clear();
  source.family.clear();
  ready(setup, {}, source);
  // From now on the service no longer lists the device's PID.
  ASSERT_THAT(api->order({.operation = "check", .fault = "status", .status = 404}), IsOk());
  const view done = flashed();
  EXPECT_EQ(done.phase, phaseError);
  EXPECT_EQ(done.message,
            "Не удалось получить BIN из каталога (Каталог изменился. Нажмите «Проверить» и "
            "повторите обновление)");
  EXPECT_FALSE(exists(rig_->dev().setsRoot(), "UPDATE.BIN"));
}

}  // namespace
}  // namespace kelvra
