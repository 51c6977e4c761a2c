// The flash on real drive letters: the settings and data volumes of a simulated device are the
// FAT drives E: and F: that the test script sets up, found by the system's own volume scan, and
// the device may come back from its reboot as G: and H:. The script names the host folder behind
// the four drives in KELVRA_TEST_FLASH_DRIVES (as a Windows path); the device's files are
// written through that folder, the program's through the drive letters.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/files.h"
#include "base/read.h"
#include "base/time.h"
#include "device/discovery.h"
#include "device_sim_live.h"
#include "firmware/signed_catalog.h"
#include "support/firmware.h"
#include "support/fixtures.h"
#include "support/flash_scanner.h"
#include "workflow/updater.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;
using test::IsOk;
using test::unixSeconds;

constexpr auto patience = 30s;

std::string fileText(const std::string& path) { return test::fileText(pathFromUtf8(path)); }
bool exists(const std::string& path) { return test::pathExists(pathFromUtf8(path)); }

TEST(FlashOnDrives, TheDeviceOnFatDrivesIsUpdatedAndFoundAgainAfterItsReboot) {
  const char* host = std::getenv("KELVRA_TEST_FLASH_DRIVES");
  if (host == nullptr || *host == '\0') {
    GTEST_SKIP() << "KELVRA_TEST_FLASH_DRIVES is not set: scripts/test sets up drives E: to H:";
  }
  const std::filesystem::path folder = pathFromUtf8(host);
  const auto hostRoot = [&](const char* name) { return pathToUtf8(folder / name); };

  sim::DeviceSetup setup;
  setup.pid = "0801";
  setup.serial = "1234567890";
  setup.version = "1.23";
  setup.crc = "89A1897F";
  setup.settingsLines = {"NTP_TZHOUR=3"};
  const std::string image = test::makeImage(0x0801, 0x1024);
  release target = test::entryFor(image);
  target.file = "0801-1.24.bin";
  test::writeFile(folder / "catalog.json", catalogJSON(catalog{1, std::vector<release>{target}}));
  test::writeFile(folder / target.file, image);
  LocalCatalogFile source;
  source.path = pathToUtf8(folder / "catalog.json");
  sim::DeviceSetup updated = setup;
  updated.version = "1.24";

  struct Case {
    const char* name;
    sim::LiveOptions options{};
    bool comesBackAsGH = false;
    bool shortDeadline = false;
    std::string message;
    // SETTINGS.TXT at the end: as laid out, as the device leaves it after installing, or that
    // with the clock line the program adds.
    enum { unchanged, installed, clockSet } settings = unchanged;
    bool binStays = false;
  };
  const Case cases[] = {
      {.name = "confirmed after a reboot as G: and H:, clock set there",
       .options = {.reboot =
                       sim::Reboot{
                           .away = 0ms, .setsRoot = hostRoot("g"), .dataRoot = hostRoot("h")}},
       .comesBackAsGH = true,
       .message = "Прибор подтвердил установку версии 1.24. Дата и время установлены по часам "
                  "ПК.",
       .settings = Case::clockSet},
      {.name = "UPDATE.BIN kept after confirming: no clock step",
       .options = {.keepsBIN = true},
       .message = "Прошивка установлена. Не удалось безопасно настроить дату: файл обновления "
                  "ещё присутствует",
       .settings = Case::installed,
       .binStays = true},
      {.name = "refused",
       .options = {.format = {sim::ReportEncoding::cp1251, true}, .refusal = "Ошибка записи"},
       .message = "Прибор отклонил обновление (Ошибка записи)"},
      {.name = "never answers",
       .options = {.ignoresImage = true},
       .shortDeadline = true,
       .message = "Прибор не подтвердил установку версии 1.24. Проверьте подключение и "
                  "UPDATE.TXT на диске настроек",
       .binStays = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder / "g");
    std::filesystem::remove_all(folder / "h");
    auto made = sim::Device::layout(setup, hostRoot("e"), hostRoot("f"));
    ASSERT_THAT(made, IsOk());
    const std::string laidOut = sim::settingsBytes(setup);

    sim::LiveOptions options = c.options;
    options.pollPeriod = 10ms;
    options.settle = 50ms;
    options.waitForCue = true;
    sim::LiveDevice live(*made, options);
    test::FlashScanner scan(live, [] { return listVolumes(); });

    UpdaterOptions settings;
    settings.flashDeadline = c.shortDeadline ? 2s : patience;
    settings.flash.pollPeriod = 50ms;
    updater u(source, scan.scanner(), sharedHttpClients(), settings);
    const auto waitIdle = [&] {
      const Context waiting;
      const auto until = Context::Clock::now() + patience;
      while (u.snapshot().busy && Context::Clock::now() < until) (void)waiting.sleepFor(5ms);
      return u.snapshot();
    };
    ASSERT_TRUE(u.startCheck());
    const view ready = waitIdle();
    ASSERT_EQ(ready.phase, phaseReady) << ready.message;
    EXPECT_EQ(ready.dev->setsRoot, "E:\\");
    EXPECT_EQ(ready.dev->dataRoot, "F:\\");

    scan.arm();
    const TimePoint before = nowUtc();
    ASSERT_TRUE(u.startFlash(ready.revision));
    const view done = waitIdle();
    const TimePoint after = nowUtc();

    EXPECT_EQ(done.message, c.message);
    EXPECT_EQ(done.phase, c.message.starts_with("Прибор подтвердил") ? phaseSuccess : phaseError);
    const std::string sets = c.comesBackAsGH ? "G:\\" : "E:\\";
    ASSERT_NE(done.dev, nullptr);
    EXPECT_EQ(done.dev->setsRoot, sets);
    EXPECT_EQ(done.dev->dataRoot, c.comesBackAsGH ? "H:\\" : "F:\\");
    if (c.comesBackAsGH) {
      EXPECT_FALSE(exists("E:\\SETTINGS.TXT"));
    }

    const std::string now = fileText(sets + "SETTINGS.TXT");
    switch (c.settings) {
      case Case::unchanged:
        EXPECT_EQ(now, laidOut);
        break;
      case Case::installed:
        EXPECT_EQ(now, sim::settingsBytes(updated));
        break;
      case Case::clockSet: {
        const std::string head = sim::settingsBytes(updated) + "DATETIME=";
        ASSERT_TRUE(now.starts_with(head) && now.ends_with("\r\n")) << now;
        const std::int64_t value =
            std::stoll(now.substr(head.size(), now.size() - head.size() - 2));
        EXPECT_GE(value, unixSeconds(before) + 10800);
        EXPECT_LE(value, unixSeconds(after) + 10800);
        break;
      }
    }
    // Only the device removes UPDATE.BIN; where it stays, it is the image as written.
    EXPECT_EQ(exists(sets + "UPDATE.BIN"), c.binStays);
    if (c.binStays) {
      EXPECT_EQ(fileText(sets + "UPDATE.BIN"), image);
    }
  }
}

}  // namespace
}  // namespace kelvra
