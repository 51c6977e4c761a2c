// The settings volume failing during a flash, on real FAT file systems behind drive letters:
// the test script mounts one that is nearly full as I:, one read-only as K:, and one it unplugs
// while the image is written as M: (data volumes J:, L:, N:). KELVRA_TEST_FAULT_DRIVES names the
// host folder behind them (as a Windows path): the mount points, the catalog, and the file that
// holds the image's write at 64 KiB (the write gate) until the unplugged drive is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/files.h"
#include "device/discovery.h"
#include "device/volumes.h"
#include "firmware/signed_catalog.h"
#include "support/firmware.h"
#include "support/fixtures.h"
#include "support/full_volume.h"
#include "workflow/clock_step.h"
#include "workflow/updater.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;
using test::IsOk;

constexpr auto patience = 60s;

// The volumes of one device: the scan sees the two drive letters of the row and nothing else,
// so the devices of the other rows never come into it.
scanVolumes lettersOnly(std::string sets, std::string data) {
  return [sets, data]() -> Result<std::vector<volume>> {
    auto all = listVolumes();
    if (!all) return all;
    std::vector<volume> mine;
    for (volume& v : *all) {
      if (v.root == sets || v.root == data) mine.push_back(std::move(v));
    }
    return mine;
  };
}

TEST(FlashFaultsOnDrives, TheSettingsVolumeFailsAndNothingIsLost) {
  const char* host = std::getenv("KELVRA_TEST_FAULT_DRIVES");
  if (host == nullptr || *host == '\0') {
    GTEST_SKIP() << "KELVRA_TEST_FAULT_DRIVES is not set: scripts/test mounts drives I: to N:";
  }
  const std::filesystem::path folder = pathFromUtf8(host);
  const std::string image = test::makeImage(0x0801, 0x1024);
  release target = test::entryFor(image);
  target.file = "0801-1.24.bin";
  test::writeFile(folder / "catalog.json", catalogJSON(catalog{1, std::vector<release>{target}}));
  test::writeFile(folder / target.file, image);
  LocalCatalogFile source;
  source.path = pathToUtf8(folder / "catalog.json");
  const std::string size = std::to_string(image.size());

  struct Case {
    const char* name;
    const char* sets;
    const char* data;
    const char* mount;  // the host folder behind the settings drive
    bool unplug = false;
    // The message is `start`, or begins with it and ends with `end`.
    std::string start;
    std::string end{};
    // UPDATE.BIN afterwards: none, or the first bytes of the image, fewer than all of them.
    bool partialBIN = false;
    // What a new check finds: the device, the device with an UPDATE.BIN left, or nothing.
    Phase checked = phaseReady;
  };
  const Case cases[] = {
      {.name = "read-only: refused before anything is written",
       .sets = "K:\\",
       .data = "L:\\",
       .mount = "ro-sets",
       .start = "Не удалось создать UPDATE.BIN (Диск настроек доступен только для чтения)"},
      {.name = "full: the cause is named and what is left of UPDATE.BIN stays",
       .sets = "I:\\",
       .data = "J:\\",
       .mount = "full-sets",
       .start = "Не удалось полностью записать UPDATE.BIN на диск настроек (На диске настроек не "
                "хватает места для UPDATE.BIN). На диске настроек остался неполный UPDATE.BIN (",
       .end = " из " + size + " байт). Удалите его перед новой попыткой",
       .partialBIN = true,
       .checked = phasePending},
      {.name = "unplugged while writing",
       .sets = "M:\\",
       .data = "N:\\",
       .mount = "gone-sets",
       .unplug = true,
       .start = "Не удалось полностью записать UPDATE.BIN на диск настроек (Диск настроек "
                "отключился во время записи). Проверьте UPDATE.BIN на диске настроек, когда "
                "прибор снова будет подключён",
       .checked = phaseNoDevice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path mount = folder / c.mount;
    const std::map<std::string, std::string> before = test::treeSnapshot(mount);

    UpdaterOptions settings;
    settings.flashDeadline = patience;
    settings.flash.pollPeriod = 50ms;
    updater u(source, lettersOnly(c.sets, c.data), sharedHttpClients(), settings);
    const auto waitIdle = [&] {
      const Context waiting;
      const auto until = Context::Clock::now() + patience;
      while (u.snapshot().busy && Context::Clock::now() < until) (void)waiting.sleepFor(5ms);
      return u.snapshot();
    };
    ASSERT_TRUE(u.startCheck());
    const view ready = waitIdle();
    ASSERT_EQ(ready.phase, phaseReady) << ready.message;
    ASSERT_EQ(ready.dev->setsRoot, c.sets);

    // The script's watcher unplugs the drive once the gate holds the write, then opens it.
    if (c.unplug) test::writeFile(folder / "gate", "");
    ASSERT_TRUE(u.startFlash(ready.revision));
    const view done = waitIdle();
    // A watcher that never came must not leave the write held for good.
    std::filesystem::remove(folder / "gate");

    ASSERT_FALSE(done.busy) << "still " << done.phase << " after " << patience.count() << " s";
    EXPECT_EQ(done.phase, phaseError);
    if (c.end.empty()) {
      EXPECT_EQ(done.message, c.start);
    } else {
      EXPECT_TRUE(done.message.starts_with(c.start) && done.message.ends_with(c.end))
          << done.message;
    }

    if (!c.unplug) {
      // Nothing on the volume changed but what the program was asked to write.
      std::map<std::string, std::string> after = test::treeSnapshot(mount);
      ASSERT_EQ(after.erase("UPDATE.BIN") == 1, c.partialBIN);
      EXPECT_EQ(after, before);
      if (c.partialBIN) {
        const std::string left = test::fileText(mount / "UPDATE.BIN");
        EXPECT_LT(left.size(), image.size());
        EXPECT_EQ(left, image.substr(0, left.size()));
        EXPECT_NE(done.message.find("(" + std::to_string(left.size()) + " из "), std::string::npos)
            << done.message;
      }
    }

    // The window can go on: a new check starts and ends.
    ASSERT_TRUE(u.startCheck());
    const view again = waitIdle();
    EXPECT_FALSE(again.busy);
    EXPECT_EQ(again.phase, c.checked) << again.message;
  }
}

// The clock step on the full settings volume (I:): SETTINGS.TXT ends just before a page of the
// file system, so that DATETIME=0 becoming ten digits needs room the volume does not have. The
// file keeps what it had, its last line included; written over at once, it was left with a
// prefix of the new text, the last line cut at the end of the page.
TEST(FlashFaultsOnDrives, TheClockOnAFullSettingsVolumeKeepsTheSettingsWhole) {
  const char* host = std::getenv("KELVRA_TEST_FAULT_DRIVES");
  if (host == nullptr || *host == '\0') {
    GTEST_SKIP() << "KELVRA_TEST_FAULT_DRIVES is not set: scripts/test mounts drives I: to N:";
  }
  const std::filesystem::path mount = pathFromUtf8(host) / "full-sets";
  const std::filesystem::path settingsPath = mount / "SETTINGS.TXT";
  const std::filesystem::path filler = mount / "FILLER";
  const std::string original = test::fileText(settingsPath);
  // The other tests on this drive find it as the script made it.
  struct Restore {
    const std::filesystem::path& filler;
    const std::filesystem::path& settings;
    const std::string& original;
    ~Restore() {
      std::filesystem::remove(filler);
      test::writeFile(settings, original);
    }
  } restore{filler, settingsPath, original};

  const std::string tail = "APN=internet.provider.example\r\n";
  std::string padded = original + "NTP_TZHOUR=3\r\nDATETIME=0\r\nNOTE=";
  ASSERT_LT(padded.size() + tail.size() + 2, 4090u);
  padded += std::string(4090 - padded.size() - tail.size() - 2, 'n') + "\r\n" + tail;
  test::writeFile(settingsPath, padded);
  ASSERT_THAT(test::fillVolume(filler), IsOk());

  const scanVolumes scanner = lettersOnly("I:\\", "J:\\");
  auto found = deviceBySerial(scanner, "1234567891", "0801");
  ASSERT_THAT(found, IsOk());
  const Context context;
  const ClockSync sync = syncDeviceClock(context, scanner, *found);
  ASSERT_FALSE(sync.status);
  EXPECT_TRUE(isVolumeFull(sync.status.error())) << sync.status.error().message();
  EXPECT_EQ(test::fileText(settingsPath), padded);
}

}  // namespace
}  // namespace kelvra
