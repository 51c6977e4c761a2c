/*
 * Runs a live simulated device against the program's own functions for staging an image, finding
 * the device and confirming the install, with one scripted behaviour per table row. Each row lays
 * out a device in a scratch folder, reads its state, stages an image, cues the device and waits
 * for its answer. It then checks the confirmation, the order of events and the files left behind.
 * A callback notes at each event whether the scanner could find the device, and the row compares
 * those notes with what its expected events imply.
 */
#include "device_sim_live.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "base/context.h"
#include "base/files.h"
#include "base/read.h"
#include "device/discovery.h"
#include "device/handoff.h"
#include "support/firmware.h"
#include "support/fixtures.h"
#include "workflow/confirmation.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;
using sim::LiveEvent;
using test::IsOk;

// The serial, like the old version, is also spelled out in the settings texts below, so a change
// here has to be made there too.
constexpr const char* serial = "1234567890";
constexpr const char* pid = "0801";
// Compared byte for byte with the file, so the order of the lines and their CRLF endings count.
constexpr const char* oldSettings =
    "FW_VERSION=1.23\r\nSERIAL_NUM=1234567890\r\nNTP_HOST=pool.example\r\n";
// Differs from `oldSettings` in the version alone: the image's version word 0x1024 is shown as
// 1.24.
constexpr const char* newSettings =
    "FW_VERSION=1.24\r\nSERIAL_NUM=1234567890\r\nNTP_HOST=pool.example\r\n";
// What the clock step below adds.
constexpr const char* dateTimeLine = "DATETIME=1767236400\r\n";

// The state each row starts from. Rows that install nothing expect its version 1.23 and CRC
// 89A1897F again at the end; `settingsLines` supplies the line that follows version and serial in
// `oldSettings`.
sim::DeviceSetup gatewaySetup() {
  sim::DeviceSetup setup;
  setup.pid = pid;
  setup.serial = serial;
  setup.version = "1.23";
  setup.crc = "89A1897F";
  setup.settingsLines = {"NTP_HOST=pool.example"};
  return setup;
}

// Short periods keep the table fast; the cue, not the settle time, keeps the device off the
// file until the program has read it back.
sim::LiveOptions quick(sim::LiveOptions options) {
  options.pollPeriod = 2ms;
  options.settle = 20ms;
  options.waitForCue = true;
  // Only a row that asks for a reboot has one to shorten; the others must stay without.
  if (options.reboot) options.reboot->away = 30ms;
  return options;
}

// Keeps just the kind of each record, so a row can state its history as a plain list whose order
// is checked as well.
std::vector<LiveEvent> eventsOf(const sim::LiveHistory& history) {
  std::vector<LiveEvent> out;
  for (const sim::LiveRecord& r : history) out.push_back(r.event);
  return out;
}

// Hands on the result unopened, so the checks compare it directly with the expected bytes.
Result<std::string> fileIn(const std::string& root, const char* name) {
  return readSmallFile(rootFile(root, name), 1 << 20);
}

// Long enough for a loaded machine under a sanitizer; a passing run never waits for it.
Context::Clock::time_point deadline() { return Context::Clock::now() + 20s; }

// What UPDATE.TXT holds after a success in the default format, UTF-8 with CRLF. It is a
// std::string so that the byte-order-mark row can put its three bytes in front with `+`.
const std::string successUtf8 = "Результат обновления: Успешно\r\n";

// A failed ASSERT leaves the whole test, so the rows after it do not run, while a failed EXPECT
// lets the row go on. SCOPED_TRACE names the row in either case.
TEST(DeviceSimLive, AnswersAStagedImageAsScripted) {
  using E = LiveEvent;
  // One device script and what must come of it. The defaults stand for an image with the device's
  // own PID, no UPDATE.TXT and no UPDATE.BIN left over, so a row names mainly what differs. Rows
  // use designated initializers, which C++ wants in declaration order, so moving a field here
  // means reordering it in the rows.
  struct Case {
    const char* name;
    sim::LiveOptions options{};
    std::uint32_t pidWord = 0x0801;
    bool movesRoots = false;  // the reboot brings the volumes back under other roots
    // After the confirmation the test rewrites SETTINGS.TXT as the program's clock step does.
    bool clockStep = false;
    // The complete history in order, not a selection: an extra event fails the row just as a
    // lacking one does.
    std::vector<LiveEvent> events{};
    // `pending` covers more than silence: the row that reports success while still showing 1.23
    // expects it too.
    InstallConfirmation confirmation = InstallConfirmation::pending;
    std::string result{};   // as the program reads it from UPDATE.TXT
    std::string version{};  // and CRC, as the program's lookup finds the device at the end
    std::string crc{};
    std::string settings{};  // SETTINGS.TXT at the end
    std::string report{};    // UPDATE.TXT; empty: no such file
    // When set, UPDATE.BIN must also still hold the staged bytes unchanged.
    bool binStays = false;
  };
  // Taken from an image built with the same words as the one staged below, so the rows that
  // install expect exactly the CRC of that image. The 0x0802 row installs nothing and expects the
  // old CRC instead.
  const std::string crc = test::entryFor(test::makeImage(0x0801, 0x1024)).crc;
  // The history of an install without a reboot, shared by rows that vary only the report's format
  // or the CRC shown.
  const std::vector<LiveEvent> plain = {E::sawImage,     E::tookImage, E::installed,
                                        E::removedImage, E::reported,  E::finished};
  // The confirmation weighs the report against what the device shows. A reported success with 1.24
  // and the image's CRC is `ok`, with CRC DEADBEEF it is `mismatch`, and with 1.23 still showing
  // it is `pending`; a reported refusal is `failed`. The two rows that rewrite SETTINGS.TXT differ
  // in order: one changes NTP_HOST before the clock step, so DATETIME comes last, while the other
  // adds NTP_TZHOUR after the DATETIME line.
  const Case cases[] = {
      {.name = "success without a reboot",
       .events = plain,
       .confirmation = InstallConfirmation::ok,
       .result = "Успешно",
       .version = "1.24",
       .crc = crc,
       .settings = newSettings,
       .report = successUtf8},
      {.name = "success with a reboot: installed while out of sight",
       .options = {.reboot = sim::Reboot{}},
       .events = {E::sawImage, E::tookImage, E::wentAway, E::installed, E::cameBack,
                  E::removedImage, E::reported, E::finished},
       .confirmation = InstallConfirmation::ok,
       .result = "Успешно",
       .version = "1.24",
       .crc = crc,
       .settings = newSettings,
       .report = successUtf8},
      {.name = "reboot that brings the volumes back under other roots",
       .options = {.reboot = sim::Reboot{}},
       .movesRoots = true,
       .events = {E::sawImage, E::tookImage, E::wentAway, E::installed, E::moved, E::cameBack,
                  E::removedImage, E::reported, E::finished},
       .confirmation = InstallConfirmation::ok,
       .result = "Успешно",
       .version = "1.24",
       .crc = crc,
       .settings = newSettings,
       .report = successUtf8},
      {.name = "never answers: image, version and report untouched",
       .options = {.ignoresImage = true},
       .events = {E::sawImage, E::ignoredImage, E::finished},
       .confirmation = InstallConfirmation::pending,
       .result = "",
       .version = "1.23",
       .crc = "89A1897F",
       .settings = oldSettings,
       .binStays = true},
      {.name = "refuses: old version kept, the refusal reported",
       .options = {.refusal = "Ошибка записи"},
       .events = {E::sawImage, E::tookImage, E::removedImage, E::reported, E::finished},
       .confirmation = InstallConfirmation::failed,
       .result = "Ошибка записи",
       .version = "1.23",
       .crc = "89A1897F",
       .settings = oldSettings,
       .report = "Результат обновления: Ошибка записи\r\n"},
      {.name = "image for another PID fails the device's own checks",
       .pidWord = 0x0802,
       .events = {E::sawImage, E::refusedImage, E::removedImage, E::reported, E::finished},
       .confirmation = InstallConfirmation::failed,
       .result = "Неверный файл прошивки",
       .version = "1.23",
       .crc = "89A1897F",
       .settings = oldSettings,
       .report = "Результат обновления: Неверный файл прошивки\r\n"},
      {.name = "a refusal the encoding cannot hold changes nothing",
       .options = {.format = {sim::ReportEncoding::cp1251, true}, .refusal = "€"},
       .events = {E::sawImage, E::tookImage, E::failed, E::finished},
       .confirmation = InstallConfirmation::pending,
       .result = "",
       .version = "1.23",
       .crc = "89A1897F",
       .settings = oldSettings,
       .binStays = true},
      {.name = "shows another CRC than the image's",
       .options = {.shownCRC = "DEADBEEF"},
       .events = plain,
       .confirmation = InstallConfirmation::mismatch,
       .result = "Успешно",
       .version = "1.24",
       .crc = "DEADBEEF",
       .settings = newSettings,
       .report = successUtf8},
      {.name = "reports success but keeps showing the old version",
       .options = {.keepsOldVersion = true},
       .events = {E::sawImage, E::tookImage, E::removedImage, E::reported, E::finished},
       .confirmation = InstallConfirmation::pending,
       .result = "Успешно",
       .version = "1.23",
       .crc = "89A1897F",
       .settings = oldSettings,
       .report = successUtf8},
      {.name = "keeps UPDATE.BIN after confirming",
       .options = {.keepsBIN = true},
       .events = {E::sawImage, E::tookImage, E::installed, E::reported, E::finished},
       .confirmation = InstallConfirmation::ok,
       .result = "Успешно",
       .version = "1.24",
       .crc = crc,
       .settings = newSettings,
       .report = successUtf8,
       .binStays = true},
      {.name = "rewrites SETTINGS.TXT before reporting: the clock step meets the new line",
       .options = {.rewritesSettings = sim::SettingsRewrite{"NTP_HOST=time.example"}},
       .clockStep = true,
       .events = {E::sawImage, E::tookImage, E::installed, E::removedImage, E::rewroteSettings,
                  E::reported, E::finished},
       .confirmation = InstallConfirmation::ok,
       .result = "Успешно",
       .version = "1.24",
       .crc = crc,
       .settings =
           std::string("FW_VERSION=1.24\r\nSERIAL_NUM=1234567890\r\nNTP_HOST=time.example\r\n") +
           dateTimeLine,
       .report = successUtf8},
      {.name = "rewrites SETTINGS.TXT in answer to the clock step's write",
       .options = {.rewritesSettings =
                       sim::SettingsRewrite{"NTP_TZHOUR=5",
                                            sim::SettingsRewrite::When::afterNextChange}},
       .clockStep = true,
       .events = {E::sawImage, E::tookImage, E::installed, E::removedImage, E::reported,
                  E::rewroteSettings, E::finished},
       .confirmation = InstallConfirmation::ok,
       .result = "Успешно",
       .version = "1.24",
       .crc = crc,
       .settings = std::string(newSettings) + dateTimeLine + "NTP_TZHOUR=5\r\n",
       .report = successUtf8},
      {.name = "report in UTF-8 with LF",
       .options = {.format = {sim::ReportEncoding::utf8, false}},
       .events = plain,
       .confirmation = InstallConfirmation::ok,
       .result = "Успешно",
       .version = "1.24",
       .crc = crc,
       .settings = newSettings,
       .report = "Результат обновления: Успешно\n"},
      {.name = "report in UTF-8 with a byte-order mark",
       .options = {.format = {sim::ReportEncoding::utf8Bom, true}},
       .events = plain,
       .confirmation = InstallConfirmation::ok,
       .result = "Успешно",
       .version = "1.24",
       .crc = crc,
       .settings = newSettings,
       .report = "\xEF\xBB\xBF" + successUtf8},
      {.name = "report in Windows-1251",
       .options = {.format = {sim::ReportEncoding::cp1251, true}},
       .events = plain,
       .confirmation = InstallConfirmation::ok,
       .result = "Успешно",
       .version = "1.24",
       .crc = crc,
       .settings = newSettings,
       .report = "\xD0\xE5\xE7\xF3\xEB\xFC\xF2\xE0\xF2 \xEE\xE1\xED\xEE\xE2\xEB\xE5\xED\xE8\xFF: "
                 "\xD3\xF1\xEF\xE5\xF8\xED\xEE\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the device, so it is destroyed after it and the folder is not removed while
    // the device still exists.
    test::ScratchDir dir;
    auto laidOut = sim::Device::layout(gatewaySetup(), dir.folder("sets"), dir.folder("data"));
    ASSERT_THAT(laidOut, IsOk());
    // Used for the whole row, also after a move: the lookup must find the device under its new
    // roots through this same scanner.
    const scanVolumes scanner = laidOut->scanner();
    // This reading and the report's are taken before staging, because `confirmInstall` needs the
    // state before the update beside the state after it.
    const auto before = deviceBySerial(scanner, serial, pid);
    const auto reportBefore = readReport(laidOut->setsRoot());
    ASSERT_THAT(before, IsOk());
    ASSERT_THAT(reportBefore, IsOk());

    // A copy, since the rows are const and the new roots depend on this row's scratch folder.
    sim::LiveOptions options = quick(c.options);
    // Built from `path()` rather than `folder()`, which would create them: nothing is there until
    // the device moves.
    const std::string movedSets = pathToUtf8(dir.path() / "e" / "sets");
    const std::string movedData = pathToUtf8(dir.path() / "f" / "data");
    // A row that sets `movesRoots` must also set `reboot`, which is dereferenced here without a
    // check.
    if (c.movesRoots) {
      options.reboot->setsRoot = movedSets;
      options.reboot->dataRoot = movedData;
    }
    // Whether the program's lookup finds the device at each event, looked at as it happens.
    std::mutex seenLock;
    // Declared before `live`, as is its mutex, so both outlive the callback that uses them.
    std::vector<bool> seen;
    sim::LiveDevice live(*laidOut, options, [&](const sim::LiveRecord&) {
      // The lookup runs before the lock is taken, so the lock is held just for adding to the
      // vector.
      const bool found = deviceBySerial(scanner, serial, pid).has_value();
      std::lock_guard guard(seenLock);
      seen.push_back(found);
    });

    const std::string image = test::makeImage(c.pidWord, 0x1024);
    const release target = test::entryFor(image);
    ASSERT_THAT(stageBIN(laidOut->setsRoot(), image), IsOk());
    // Given only once staging has succeeded; a device let go earlier could take the image while
    // `stageBIN` is still at work on it.
    live.cue();
    const Context root;
    // One deadline for both waits below: time spent on the first is no longer there for the
    // second.
    const Context context(root, deadline());
    // The answer is complete at the report; only a rewrite after the clock step comes later.
    ASSERT_TRUE(live.waitUntil(context, [](const sim::LiveHistory& history) {
      for (const sim::LiveRecord& r : history) {
        // `finished` counts as well because some rows never report, such as the one that ignores
        // the image; waiting for `reported` alone would run into the deadline there.
        if (r.event == LiveEvent::reported || r.event == LiveEvent::finished) return true;
      }
      return false;
    }));

    const auto now = deviceBySerial(scanner, serial, pid);
    ASSERT_THAT(now, IsOk());
    // Without a move, the device must still be found at the roots it had before.
    const std::string setsRoot = c.movesRoots ? movedSets : before->setsRoot;
    const std::string dataRoot = c.movesRoots ? movedData : before->dataRoot;
    EXPECT_EQ(*now, (device{pid, serial, c.version, c.crc, setsRoot, dataRoot}));
    const auto reportNow = readReport(setsRoot);
    ASSERT_THAT(reportNow, IsOk());
    // `target` describes the staged image, so in the DEADBEEF row the version matches at 1.24 but
    // the CRC does not, which gives `mismatch`.
    EXPECT_EQ(confirmInstall(*before, *now, target, *reportBefore, *reportNow), c.confirmation);
    EXPECT_EQ(result(*reportNow), c.result);
    // This has to come before the wait for `finished`: with `afterNextChange` the device rewrites
    // the file only in answer to this write, and finishes after that.
    if (c.clockStep) {
      ASSERT_THAT(rewriteSettings(scanner, *now,
                                  [](std::string_view bytes) -> Result<std::string> {
                                    // The text so far ends in CRLF, so the appended DATETIME
                                    // starts a line of its own.
                                    return std::string(bytes) + dateTimeLine;
                                  }),
                  IsOk());
    }
    // Each expected history ends with this event, so the files are compared only once the device
    // has gone through its script.
    ASSERT_TRUE(live.waitFor(context, LiveEvent::finished));

    EXPECT_EQ(eventsOf(live.history()), c.events);
    EXPECT_EQ(fileIn(setsRoot, "SETTINGS.TXT"), c.settings);
    // An empty `report` demands that the file be missing; a file of no bytes would fail.
    EXPECT_EQ(lookupPath(rootFile(setsRoot, "UPDATE.TXT")),
              c.report.empty() ? PathKind::missing : PathKind::regularFile);
    if (!c.report.empty()) {
      EXPECT_EQ(fileIn(setsRoot, "UPDATE.TXT"), c.report);
    }
    EXPECT_EQ(lookupPath(rootFile(setsRoot, "UPDATE.BIN")),
              c.binStays ? PathKind::regularFile : PathKind::missing);
    if (c.binStays) {
      EXPECT_EQ(fileIn(setsRoot, "UPDATE.BIN"), image);
    }

    // Out of the scanner's sight from going away until coming back, and only then.
    std::vector<bool> wanted;
    bool away = false;
    for (LiveEvent e : c.events) {
      // `wentAway` itself already counts as away and `cameBack` as visible again. For sawImage,
      // tookImage, wentAway, installed, cameBack the wanted values are true, true, false, false,
      // true; a `moved` in between is false too.
      away = e == LiveEvent::wentAway || (away && e != LiveEvent::cameBack);
      wanted.push_back(!away);
    }
    // The device still exists here and its callback shares the vector, so reading it takes the
    // lock as well.
    std::lock_guard guard(seenLock);
    EXPECT_EQ(seen, wanted);
  }
}

}  // namespace
}  // namespace kelvra
