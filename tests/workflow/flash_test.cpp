/*
 * Flashes a simulated device whose two volumes are plain folders in a scratch directory, and
 * compares what the program reports with what is left in those folders. A Rig joins the simulated
 * device, its target image and the scanner. One group of tests hands these straight to flashDevice
 * and records its progress callbacks; the other goes through a whole updater, which checks a
 * catalog first and then flashes. Where the device is to react, the scanner is armed before the
 * flash starts, and UPDATE.TXT and the clock are read around the run so that the results can be
 * bounded. Expected settings are rebuilt byte for byte from the setup the device started with.
 */
#include "workflow/flash.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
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

// Serves as the serial in the settings and also as the name of the device's folder in the data
// root, so a test that changes the serial has to rename that folder too.
constexpr const char* serial = "1234567890";
// Long enough for a loaded machine under a sanitizer; only the rows that wait for the deadline
// on purpose use a short one.
constexpr auto patience = 30s;
// A test that expects no answer waits all of this out. At the 20 ms poll period the tests use, it
// leaves room for up to 75 polls.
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
  // The head holds every byte of `before`, so a changed or inserted byte ahead of the clock line
  // makes the match fail.
  const std::string head = before + "DATETIME=";
  // With -1 the callers' lower bound, a present-day time, cannot hold, so a missing clock line
  // fails the test with the settings at hand.
  if (!settings.starts_with(head) || !settings.ends_with("\r\n")) return -1;
  // Cuts off the head and the final CRLF. With `before` "A=1\r\n" the head has 14 bytes; settings
  // of 26 bytes leave 26 - 14 - 2 = 10 digits, such as 1700000000.
  return std::stoll(settings.substr(head.size(), settings.size() - head.size() - 2));
}

// Unset and empty mean the same: no server, and the NTP test is skipped.
std::optional<int> localNtpPort() {
  const char* port = std::getenv("KELVRA_TEST_NTP_PORT");
  if (port == nullptr || *port == '\0') return std::nullopt;
  return std::atoi(port);
}

// One progress report: the phase by its name and the byte count that came with it. Names are kept
// as text so that a failed comparison can be read.
struct Progress {
  std::string phase;
  std::int64_t written = 0;
  // Needed to compare whole vectors of reports in one EXPECT_EQ.
  friend bool operator==(const Progress&, const Progress&) = default;
};

// googletest finds this operator by the argument's type and uses it to print the reports when a
// comparison fails.
std::ostream& operator<<(std::ostream& out, const Progress& p) {
  return out << p.phase << " " << p.written;
}

// The phases a flash reports, in order, each once however many chunks were written.
std::vector<std::string> phasesOf(const std::vector<Progress>& progress) {
  std::vector<std::string> phases;
  for (const Progress& p : progress) {
    // Compares with the last name only, so a phase that came back later would be listed again.
    // Reports of writing 0, writing 32768, syncing and waiting give three names; a second writing
    // after syncing would give a longer list and fail the test.
    if (phases.empty() || phases.back() != p.phase) phases.push_back(p.phase);
  }
  return phases;
}

// One gateway (or ARC device) with its target image, played by a live simulated device.
struct Rig {
  // The state the device started in. It is left unchanged, since settingsWith() derives the
  // expected files from it.
  sim::DeviceSetup setup;
  std::string image;
  release target;
  // Empty when the device's folders could not be laid out, so a test asserts that it has a value
  // before it uses the rig.
  std::optional<sim::LiveDevice> live;
  // Declared after `live` and therefore destroyed before the device it was built over.
  std::optional<FlashScanner> scan;
  // The device as the scanner found it before the flash: the version and roots that flashDevice is
  // told to expect.
  device shown;

  Rig(const test::ScratchDir& dir, const std::string& name, sim::DeviceSetup s,
      sim::LiveOptions options, std::uint32_t targetVersion = 0x1024)
      : setup(std::move(s)) {
    // The image takes its PID from the setup, so a gateway and an ARC rig each get an image made
    // for them. The default version 0x1024 is what the tests expect to read back as 1.24.
    const std::uint32_t pid = pidValue(setup.pid);
    image = test::makeImage(pid, targetVersion);
    target = test::entryFor(image);
    // The name under which writeCatalog() puts the image beside the catalog; PID 0801 and version
    // 1.24 give 0801-1.24.bin.
    target.file = target.pid + "-" + target.version + ".bin";
    auto made = sim::Device::layout(setup, dir.folder(name + "-sets"), dir.folder(name + "-data"));
    // A constructor cannot use ASSERT_*, which returns a value-less result, so the failure is
    // recorded here and the early return below leaves `live` empty for the test to notice.
    EXPECT_THAT(made, IsOk());
    if (!made) return;
    // These settings override what a case asked for, and are short so that an answer, even after a
    // reboot, fits well within the deadlines.
    options.pollPeriod = 2ms;
    options.settle = 20ms;
    options.waitForCue = true;
    // Only the time away is set; roots that the case chose for the reboot are kept.
    if (options.reboot) options.reboot->away = 30ms;
    live.emplace(*made, std::move(options));
    scan.emplace(*live);
    // Looks the device up through the scanner, the same way the program sees it, instead of
    // copying the setup.
    auto found = deviceBySerial(live->scanner(), setup.serial, setup.pid);
    EXPECT_THAT(found, IsOk());
    if (found) shown = *found;
  }

  // Reads through the optional without a check, so `live` must have a value.
  const sim::Device& dev() const { return live->device(); }
  // Asks for the root on each call, so after a reboot under other roots it reads the file in the
  // new folder.
  std::string settings() const { return fileText(dev().setsRoot(), "SETTINGS.TXT"); }
  // SETTINGS.TXT as the device writes it once it runs `version`, with these lines added.
  std::string settingsWith(const char* version, std::vector<std::string> lines = {}) const {
    // Works on a copy. The setup's own lines stay, and the extra ones follow them: gateway() with
    // "1.24" and no extra lines gives version 1.24 and still NTP_TZHOUR=3.
    sim::DeviceSetup after = setup;
    after.version = version;
    for (std::string& line : lines) after.settingsLines.push_back(std::move(line));
    return sim::settingsBytes(after);
  }
};

// The default line has to agree with fixtureZoneOffset; a test that changes the hour needs an
// offset of its own.
sim::DeviceSetup gateway(std::vector<std::string> lines = {"NTP_TZHOUR=3"}) {
  sim::DeviceSetup setup;
  setup.pid = "0801";
  setup.serial = serial;
  setup.version = "1.23";
  setup.crc = "89A1897F";
  setup.settingsLines = std::move(lines);
  return setup;
}

// Has no clock lines in its settings. The family decides that the flash goes from waiting straight
// to its end.
sim::DeviceSetup arcDevice() {
  sim::DeviceSetup setup;
  setup.family = sim::Family::arc;
  setup.pid = "0501";
  setup.serial = serial;
  setup.version = "1.23";
  return setup;
}

// DATETIME is the device's local time: the PC's UTC seconds plus its NTP_TZHOUR in seconds.
constexpr std::int64_t fixtureZoneOffset = 3 * 3600;      // gateway()'s NTP_TZHOUR=3
// A worked value: at UTC 1700000000 a gateway with hour 3 is expected to hold 1700010800, and one
// with hour -2 is expected to hold 1699992800.
constexpr std::int64_t ntpFixtureZoneOffset = -2 * 3600;  // NTP_TZHOUR=-2

// How a flash ended: its message (empty: success), the device it found with the answer, the
// phases it went through, and what it left on the device.
enum class Found { none, oldVersion, newVersion };
// Some tables fill this by position, so the order of the fields matters as much as their names. An
// empty pair of braces for `found` there means Found::none, the first enumerator.
struct Ending {
  std::string message{};
  Found found = Found::none;
  std::vector<std::string> phases{};
  // SETTINGS.TXT at the end is the device's for this version (followed by a clock line with
  // `clockLine`), unless the test names the bytes the device left.
  const char* settingsVersion = "1.24";
  bool clockLine = false;
  bool binStays = false;  // UPDATE.BIN is still there, the image whole
};

// Also the full list for a flash that ends with a refusal, a wrong CRC or no answer, as the clock
// step comes only after a confirmed update.
const std::vector<std::string> phasesWritten = {"writing", "syncing", "waiting"};
const std::vector<std::string> phasesClockPc = {"writing", "syncing", "waiting", "clock-sync",
                                                "clock-pc"};
const std::string neverConfirmed =
    "Прибор не подтвердил установку версии 1.24. Проверьте подключение и UPDATE.TXT на диске "
    "настроек";
// The text in brackets is the cause of the failed re-save. It replaces the plain "not confirmed"
// message when both things went wrong.
const std::string settingsNotSaved =
    "Прибор не подтвердил обновление. Не удалось сохранить SETTINGS.TXT (Прибор изменился после "
    "записи BIN)";

// Calls flashDevice directly. Each case gets its own rig inside one scratch directory, runs the
// flash with run() and hands the outcome to expectEnding().
class FlashDeviceTest : public ::testing::Test {
 protected:
  FlashOutcome run(Rig& rig, Context::Clock::duration deadline = patience,
                   const std::function<void(Phase)>& atPhase = {}, bool stopped = false) {
    Context root;
    // The parent is cancelled before the child is made, so the flash starts with a context that is
    // already stopped.
    if (stopped) root.cancel();
    // A negative duration puts the deadline in the past; the "already over" case passes -1s.
    const Context context(root, Context::Clock::now() + deadline);
    FlashTiming timing;
    timing.pollPeriod = 20ms;
    // Cases share the fixture, so the reports of the case before must go first.
    progress_.clear();
    return flashDevice(
        context, rig.scan->scanner(), rig.shown, rig.target, rig.image,
        [&](Phase phase, std::int64_t written) {
          // The hook runs inside the progress callback, which lets a test change the device at the
          // very moment a phase is announced.
          if (atPhase) atPhase(phase);
          progress_.push_back({std::string(phaseName(phase)), written});
        },
        timing);
  }

  // A rig of its own for each case; with `movesRoots` the device reboots under other roots.
  std::unique_ptr<Rig> rig(const sim::DeviceSetup& setup, sim::LiveOptions options,
                           bool movesRoots = false) {
    // The counter keeps folders apart when a test builds several rigs: dev0-sets, dev1-sets and so
    // on.
    const std::string name = "dev" + std::to_string(rigs_++);
    // Needs `options.reboot` to be set, because the new roots are written into it.
    if (movesRoots) {
      options.reboot->setsRoot = pathToUtf8(dir_.path() / (name + "-sets2"));
      options.reboot->dataRoot = pathToUtf8(dir_.path() / (name + "-data2"));
    }
    // Built in place on the heap; only the pointer is handed on, so the scanner and the device it
    // was built over stay where they are.
    return std::make_unique<Rig>(dir_, name, setup, std::move(options));
  }

  // The flash ended as `end` says, and nothing it did lost the device's settings: they are
  // `deviceLeft`, as the device left them, plus the clock line when the clock step succeeded.
  void expectEnding(Rig& r, const FlashOutcome& outcome, const Ending& end,
                    const std::string& deviceLeft, const std::string& reportBefore,
                    TimePoint before, TimePoint after, bool movesRoots = false) {
    // An empty message stands for success; otherwise the status has to carry the given text.
    if (end.message.empty()) {
      EXPECT_THAT(outcome.status, IsOk());
    } else {
      EXPECT_THAT(outcome.status, HasMessage(end.message));
    }
    EXPECT_EQ(phasesOf(progress_), end.phases);
    switch (end.found) {
      case Found::none:
        EXPECT_FALSE(outcome.found.has_value());
        break;
      case Found::oldVersion:
      case Found::newVersion:
        // Stops this helper before an empty optional would be read.
        ASSERT_TRUE(outcome.found.has_value());
        EXPECT_EQ(outcome.found->version, end.found == Found::newVersion ? "1.24" : "1.23");
        EXPECT_EQ(outcome.found->setsRoot, r.dev().setsRoot());
        EXPECT_EQ(outcome.found->dataRoot, r.dev().dataRoot());
        // Both sides are bool, so this demands that exactly one is true: equal roots when the
        // device did not move, different roots when it did.
        EXPECT_NE(outcome.found->setsRoot == r.shown.setsRoot, movesRoots);
        break;
    }
    // Brings back a device that the case took off the scanner, before its files are compared.
    r.dev().setPresent(true);
    const std::string settings = r.settings();
    if (end.clockLine) {
      // Checks two things at once: the bytes the device left are still there unchanged, and only a
      // clock line follows them.
      const std::int64_t value = dateTimeAtEnd(settings, deviceLeft);
      // The time must lie between the two readings taken around the flash. With 1000 before and
      // 1002 after, the accepted values are 11800 to 11802. This holds only for a gateway with
      // NTP_TZHOUR=3.
      EXPECT_GE(value, unixSeconds(before) + fixtureZoneOffset) << settings;
      EXPECT_LE(value, unixSeconds(after) + fixtureZoneOffset) << settings;
    } else {
      // Without a successful clock step not one byte may differ, so a stray DATETIME line fails
      // here.
      EXPECT_EQ(settings, deviceLeft);
    }
    // UPDATE.BIN is the device's: the program never removes it.
    EXPECT_EQ(exists(r.dev().setsRoot(), "UPDATE.BIN"), end.binStays);
    if (end.binStays) {
      EXPECT_EQ(fileText(r.dev().setsRoot(), "UPDATE.BIN"), r.image);
    }
    // An answer implies a new report. The cases without one are left out, as some of them keep the
    // old UPDATE.TXT and others put their own bytes there.
    if (end.message.empty() || end.found != Found::none) {
      EXPECT_NE(fileText(r.dev().setsRoot(), "UPDATE.TXT"), reportBefore);
    }
  }

  test::ScratchDir dir_;
  std::vector<Progress> progress_;
  int rigs_ = 0;
};

// The CRC of the image every rig flashes.
const std::string& targetCRC() {
  // Built from the same PID and version as a gateway's image, so it equals the CRC of that rig's
  // target. The static makes the image only once for all the tables that use it.
  static const std::string crc = test::entryFor(test::makeImage(0x0801, 0x1024)).crc;
  return crc;
}

TEST_F(FlashDeviceTest, ADeviceThatConfirmsIsFoundAsItCameBack) {
  // A case names only what differs from a plain gateway with default options.
  struct Case {
    const char* name;
    sim::DeviceSetup setup = gateway();
    sim::LiveOptions options{};
    bool movesRoots = false;
    Ending end;
  };
  // The cases vary the report's encoding and line ends, the letter case of the CRC, the roots
  // after the reboot and the family; each still has to count as a confirmation. The moving case
  // leaves its roots open, as rig() fills them in.
  const Case cases[] = {
      {.name = "gateway: confirmed, then the PC clock",
       .end = {.found = Found::newVersion, .phases = phasesClockPc, .clockLine = true}},
      {.name = "gateway rebooting under other roots: found and set there",
       .options = {.reboot = sim::Reboot{}},
       .movesRoots = true,
       .end = {.found = Found::newVersion, .phases = phasesClockPc, .clockLine = true}},
      {.name = "report in Windows-1251 with LF",
       .options = {.format = {sim::ReportEncoding::cp1251, false}},
       .end = {.found = Found::newVersion, .phases = phasesClockPc, .clockLine = true}},
      {.name = "ARC device: no clock step",
       .setup = arcDevice(),
       .options = {.format = {sim::ReportEncoding::utf8Bom, true}},
       .end = {.found = Found::newVersion, .phases = phasesWritten, .settingsVersion = "1.24"}},
      {.name = "CRC written in lower case is the same CRC",
       .options = {.shownCRC = asciiLower(targetCRC())},
       .end = {.found = Found::newVersion, .phases = phasesClockPc, .clockLine = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = rig(c.setup, c.options, c.movesRoots);
    ASSERT_TRUE(r->live.has_value());
    // Read before the device is armed, so that a difference at the end can only come from this
    // flash.
    const std::string reportBefore = fileText(r->dev().setsRoot(), "UPDATE.TXT");
    r->scan->arm();
    // Taken right around the run, as these readings are the bounds for DATETIME.
    const TimePoint before = nowUtc();
    const FlashOutcome outcome = run(*r);
    const TimePoint after = nowUtc();
    expectEnding(*r, outcome, c.end, r->settingsWith(c.end.settingsVersion), reportBefore, before,
                 after, c.movesRoots);
  }
}

// Here the device does answer, but the flash must still end with an error. The phases show how far
// it got: a refusal, a wrong CRC or a leftover UPDATE.BIN stops it before clock-sync, while a bad
// time zone stops it within that step.
TEST_F(FlashDeviceTest, ARefusalOrAnotherCrcEndsTheFlashAtOnce) {
  struct Case {
    const char* name;
    sim::DeviceSetup setup = gateway();
    sim::LiveOptions options{};
    Ending end;
  };
  // The wrong CRC comes with the new version, so the found device is at 1.24 although the flash
  // failed. In the last case the gateway starts with no clock lines and the device itself adds
  // hour 15, which the clock step refuses.
  const Case cases[] = {
      {.name = "refusal ends the flash at once, the old version still shown",
       .options = {.refusal = "Ошибка записи"},
       .end = {.message = "Прибор отклонил обновление (Ошибка записи)",
               .found = Found::oldVersion,
               .phases = phasesWritten,
               .settingsVersion = "1.23"}},
      {.name = "another CRC",
       .options = {.shownCRC = "DEADBEEF"},
       .end = {.message = "Прибор сообщил CRC DEADBEEF вместо " + targetCRC(),
               .found = Found::newVersion,
               .phases = phasesWritten}},
      {.name = "UPDATE.BIN kept after confirming: no clock step",
       .options = {.keepsBIN = true},
       .end = {.message = "Прошивка установлена. Не удалось безопасно настроить дату: файл "
                          "обновления ещё присутствует",
               .found = Found::newVersion,
               .phases = phasesWritten,
               .binStays = true}},
      {.name = "clock keys the device rewrote are refused: the file stays as the device left it",
       .setup = gateway({}),
       .options = {.rewritesSettings = sim::SettingsRewrite{"NTP_TZHOUR=15"}},
       .end = {.message = "Прошивка установлена. Не удалось настроить дату и время "
                          "(Некорректный часовой пояс прибора)",
               .found = Found::newVersion,
               .phases = {"writing", "syncing", "waiting", "clock-sync"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = rig(c.setup, c.options);
    ASSERT_TRUE(r->live.has_value());
    const std::string reportBefore = fileText(r->dev().setsRoot(), "UPDATE.TXT");
    r->scan->arm();
    const TimePoint before = nowUtc();
    const FlashOutcome outcome = run(*r);
    const TimePoint after = nowUtc();
    std::vector<std::string> lines;
    // The device added this line itself, so it belongs to the expected settings; what must be
    // absent is a DATETIME line after it.
    if (c.options.rewritesSettings) lines.push_back(c.options.rewritesSettings->line);
    expectEnding(*r, outcome, c.end, r->settingsWith(c.end.settingsVersion, lines), reportBefore,
                 before, after);
  }
}

// Answers the program cannot take for one: each is no answer at all, so the flash ends at its
// deadline with the device and its files as the device left them.
TEST_F(FlashDeviceTest, AnAnswerThatIsNoneEndsAtTheDeadline) {
  std::string binary;
  // 151 is odd, so each run of 256 steps yields every byte value once, NUL included, and 4096
  // bytes hold 16 such runs. The first bytes are 7, 158 and 53.
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 151 + 7) & 0xFF);
  // "Результат обновления: Успешно" in UTF-16LE with its byte-order mark.
  std::string utf16Success = "\xFF\xFE";
  // Little-endian puts the low byte first: U+0420, the first letter, becomes 0x20 0x04.
  for (const char16_t unit : std::u16string_view(u"Результат обновления: Успешно\r\n")) {
    utf16Success += static_cast<char>(unit & 0xFF);
    utf16Success += static_cast<char>(unit >> 8);
  }
  // Keeps the default settings version 1.24, since in the cases that use it whole the test
  // installs that version by hand. The simulated device ignores the image, so UPDATE.BIN stays.
  const Ending noAnswer{.message = neverConfirmed, .phases = phasesWritten, .binStays = true};
  struct Case {
    const char* name;
    // By default the device does nothing and the test plays the answer. A case that gives
    // `.options` replaces this initializer as a whole, so ignoresImage then falls back to the
    // default of LiveOptions.
    sim::LiveOptions options{.ignoresImage = true};
    // Before the flash: an UPDATE.TXT from an earlier update.
    std::string earlierReport{};
    // At the first poll: the target version appears without a new report, or with these bytes
    // as UPDATE.TXT, shown by a device of this serial (empty: the device's own).
    bool versionWithoutReport = false;
    std::string garbageReport{};
    std::string serialAtFirstPoll{};
    Ending end;
  };
  // The oversized report has a proper success line at its start, so reading just the beginning of
  // the file would accept it. The NUL is added as a single char because a string literal converted
  // to std::string would end there.
  const Case cases[] = {
      {.name = "never answers", .end = {noAnswer.message, {}, phasesWritten, "1.23", false, true}},
      {.name = "success reported with the old version is no answer",
       .options = {.keepsOldVersion = true},
       .end = {noAnswer.message, {}, phasesWritten, "1.23", false, false}},
      {.name = "an earlier success report left unchanged is no answer",
       .earlierReport = "Результат обновления: Успешно",
       .versionWithoutReport = true,
       .end = noAnswer},
      {.name = "UPDATE.TXT of 64 KiB + 1 that begins with success",
       .garbageReport = sim::resultLine("Успешно") + "\r\n" + std::string(65536, 'x'),
       .end = noAnswer},
      {.name = "binary UPDATE.TXT", .garbageReport = binary, .end = noAnswer},
      {.name = "NUL bytes inside the result line",
       .garbageReport = std::string("Результат") + '\0' + "обновления: Успешно\r\n",
       .end = noAnswer},
      {.name = "UPDATE.TXT in UTF-16, an encoding the device does not use",
       .garbageReport = utf16Success,
       .end = noAnswer},
      {.name = "success reported by a device with another serial",
       .garbageReport = sim::resultLine("Успешно") + "\r\n",
       .serialAtFirstPoll = "1234567899",
       .end = noAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sim::DeviceSetup setup = gateway();
    const auto r = rig(setup, c.options);
    ASSERT_TRUE(r->live.has_value());
    // Written before the flash begins and before the report is read below, so the flash meets it
    // as an old result.
    if (!c.earlierReport.empty()) {
      ASSERT_THAT(r->dev().writeReport(c.earlierReport, {}), IsOk());
    }
    const std::string reportBefore = fileText(r->dev().setsRoot(), "UPDATE.TXT");
    // The same gateway at the new version under another serial; used only by the case that names a
    // serial.
    sim::DeviceSetup other = setup;
    other.version = "1.24";
    other.serial = c.serialAtFirstPoll;
    r->scan->arm([&] {
      // Installing comes first, and the bytes the case names are written after it, so they are
      // what the program finds in the end.
      if (c.versionWithoutReport || !c.garbageReport.empty()) {
        EXPECT_THAT(r->dev().install("1.24", r->target.crc), IsOk());
      }
      // The serial appears in two places, so both the settings and the folder in the data root are
      // changed; otherwise the volumes would belong to different devices.
      if (!c.serialAtFirstPoll.empty()) {
        test::writeFile(rootFile(r->dev().setsRoot(), "SETTINGS.TXT"), sim::settingsBytes(other));
        std::filesystem::rename(rootFile(r->dev().dataRoot(), serial),
                                rootFile(r->dev().dataRoot(), c.serialAtFirstPoll));
      }
      if (!c.garbageReport.empty()) {
        test::writeFile(rootFile(r->dev().setsRoot(), "UPDATE.TXT"), c.garbageReport);
      }
    });
    const TimePoint before = nowUtc();
    const FlashOutcome outcome = run(*r, shortDeadline);
    const TimePoint after = nowUtc();
    // In the serial case the other device's settings were written by the test and must remain as
    // they are.
    const std::string deviceLeft = c.serialAtFirstPoll.empty()
                                       ? r->settingsWith(c.end.settingsVersion)
                                       : sim::settingsBytes(other);
    expectEnding(*r, outcome, c.end, deviceLeft, reportBefore, before, after);
  }
}

// A device that changed SETTINGS.TXT, or went, between the write of the image and the re-save:
// its file is never written over, and the failed re-save is named at the deadline.
TEST_F(FlashDeviceTest, SettingsChangedBeforeTheResaveAreNeverWrittenOver) {
  struct Case {
    const char* name;
    // When "waiting" is reported: SETTINGS.TXT becomes these bytes, or the device leaves the
    // scanner for good.
    std::string settingsBeforeResave{};
    bool vanishesAfterStaging = false;
    Ending end;
  };
  // In both cases the image is already whole on the device, hence binStays, and the error names
  // the settings. The foreign serial differs from the rig's in its last digit only.
  const Case cases[] = {
      {.name = "SETTINGS.TXT of another serial before the re-save: never written over",
       .settingsBeforeResave = "FW_VERSION=1.23\r\nSERIAL_NUM=1234567891\r\nNTP_TZHOUR=3\r\n",
       .end = {.message = settingsNotSaved, .phases = phasesWritten, .binStays = true}},
      {.name = "gone before the re-save: the failed re-save is named at the deadline",
       .vanishesAfterStaging = true,
       .end = {.message = settingsNotSaved,
               .phases = phasesWritten,
               .settingsVersion = "1.23",
               .binStays = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The device must not react to the image, or its own changes to SETTINGS.TXT would mix with
    // those of the test.
    const auto r = rig(gateway(), {.ignoresImage = true});
    ASSERT_TRUE(r->live.has_value());
    const std::string reportBefore = fileText(r->dev().setsRoot(), "UPDATE.TXT");
    r->scan->arm();
    const TimePoint before = nowUtc();
    const FlashOutcome outcome = run(*r, shortDeadline, [&](Phase phase) {
      // "waiting" is announced once the image is written and before the settings are saved again,
      // which is the gap these cases need.
      if (phase != phaseWaiting) return;
      if (c.vanishesAfterStaging) r->dev().setPresent(false);
      if (!c.settingsBeforeResave.empty()) {
        test::writeFile(rootFile(r->dev().setsRoot(), "SETTINGS.TXT"), c.settingsBeforeResave);
      }
    });
    const TimePoint after = nowUtc();
    // Either the bytes the test wrote or the settings from before the flash; an unwanted re-save
    // would show up as a difference from them.
    const std::string deviceLeft = c.settingsBeforeResave.empty()
                                       ? r->settingsWith(c.end.settingsVersion)
                                       : c.settingsBeforeResave;
    expectEnding(*r, outcome, c.end, deviceLeft, reportBefore, before, after);
  }
}

// Each case spoils one condition after the rig has found its device, then compares the whole
// scratch tree before and after the call. The error must come without a found device and without a
// changed file.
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
    // Hides the fixture's rig() within the loop; here the rig is a plain local that ends with its
    // case.
    Rig rig(dir_, "dev" + std::to_string(n++), gateway(), {});
    ASSERT_TRUE(rig.live.has_value());
    switch (c.change) {
      case Change::version:
        // The CRC is the one gateway() starts with, so the version alone differs from what was
        // shown.
        ASSERT_THAT(rig.dev().install("1.22", "89A1897F"), IsOk());
        break;
      case Change::roots:
        // The device stays where it is; only the caller's idea of its root is changed.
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
        // The catalog entry still describes PID 0801, so the disagreement lies in the image's own
        // bytes.
        rig.image = test::makeImage(0x0802, 0x1024);
        break;
      case Change::none:
      case Change::expired:
      case Change::stopped:
        break;
    }
    // Taken after the change above, so the test's own edits do not count as writes of the flash.
    const auto files = test::treeSnapshot(dir_.path());
    const FlashOutcome outcome =
        run(rig, c.change == Change::expired ? -1s : patience, {}, c.change == Change::stopped);
    EXPECT_THAT(outcome.status, HasMessage(c.message));
    EXPECT_FALSE(outcome.found.has_value());
    EXPECT_EQ(test::treeSnapshot(dir_.path()), files);
    // A pre-existing UPDATE.BIN fails at its creation, after "writing" 0 was shown.
    EXPECT_EQ(progress_.empty(), c.change != Change::leftoverBIN);
    // Checks the kind of error besides its text, as callers can tell errors apart without reading
    // the message.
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

// 100000 bytes hold three full chunks of 32768 and a remainder, so the totals are 32768, 65536,
// 98304 and 100000. stagingProgress is told the full size and turns the report that reaches it
// into "syncing".
TEST_F(FlashDeviceTest, EachChunkIsReportedAndTheLastOneAsSyncing) {
  // Any length: the staging reports a running total after each 32 KiB.
  const std::string root = dir_.folder("sets");
  std::vector<Progress> seen;
  // Uses stageBIN alone, with no device or scanner, so the reports depend on the length only.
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
    // The updater may publish while the test's thread is reading, so both methods take the lock.
    const std::lock_guard lock(mu_);
    views_.push_back(v);
  }
  // Returns copies, so the caller can walk through them without holding the lock.
  std::vector<view> since(std::uint64_t revision) const {
    const std::lock_guard lock(mu_);
    std::vector<view> out;
    for (const view& v : views_) {
      // Strictly newer: given the revision of the ready view, the result starts with the first
      // view of the flash and leaves out the ready view itself.
      if (v.revision > revision) out.push_back(v);
    }
    return out;
  }

 private:
  // Mutable because since() is const and still has to lock.
  mutable std::mutex mu_;
  std::vector<view> views_;
};

// Runs a whole updater: ready() builds the rig and catalog and completes a check, flashed() starts
// the flash from that view, and settled() waits for the work to end. The views published on the
// way are collected for comparison.
class UpdaterFlashTest : public ::testing::Test {
 protected:
  // A gateway offered 1.24 by a local catalog, checked and "ready".
  void ready(sim::DeviceSetup setup, sim::LiveOptions options = {},
             std::optional<catalogSource> source = std::nullopt,
             Context::Clock::duration deadline = patience, int ntpPort = 123) {
    rig_.emplace(dir_, "gw", std::move(setup), std::move(options));
    ASSERT_TRUE(rig_->live.has_value());
    // The catalog has to be on disk before the check below reads it.
    writeCatalog();
    UpdaterOptions settings;
    settings.flashDeadline = deadline;
    settings.flash.pollPeriod = 20ms;
    settings.flash.ntpPort = ntpPort;
    // The callback refers to the fixture and can be called for as long as the updater lives.
    settings.published = [this](const view& v) { publications_.add(v); };
    LocalCatalogFile local;
    local.path = pathToUtf8(dir_.path() / "catalog.json");
    // A test may bring its own source; without one the local catalog is used.
    updater_.emplace(source.value_or(local), rig_->scan->scanner(), sharedHttpClients(),
                     std::move(settings));
    ASSERT_TRUE(updater_->startCheck());
    const view checked = settled();
    ASSERT_EQ(checked.phase, phaseReady) << checked.message;
    // Kept for later: its revision is what startFlash asks for, and the point from which
    // publications are counted.
    readyView_ = checked;
  }
  void writeCatalog(bool withImage = true) {
    test::writeFile(dir_.path() / "catalog.json",
                    catalogJSON(catalog{1, std::vector<release>{rig_->target}}));
    // The image lies beside the catalog under the name the entry gives.
    if (withImage) test::writeFile(dir_.path() / rig_->target.file, rig_->image);
  }
  view settled() {
    const Context waiting;
    // Bounds the wait. If the work is still going on after 30 s, the busy view is returned and the
    // caller's checks fail instead of the test hanging.
    const auto until = Context::Clock::now() + patience;
    while (updater_->snapshot().busy && Context::Clock::now() < until) {
      (void)waiting.sleepFor(2ms);
    }
    return updater_->snapshot();
  }
  view flashed() {
    // Armed before the start, so the device is ready to react however soon the flash polls.
    rig_->scan->arm();
    EXPECT_TRUE(updater_->startFlash(readyView_.revision));
    return settled();
  }

  test::ScratchDir dir_;
  Publications publications_;
  std::optional<Rig> rig_;
  // Declared last and so destroyed first, while the scanner it uses and the list its callback
  // writes to still exist.
  std::optional<updater> updater_;
  view readyView_;
};

TEST_F(UpdaterFlashTest, OnlyTheReadyViewTheWindowDrewStartsAFlash) {
  ready(gateway(), {.ignoresImage = true}, std::nullopt, shortDeadline);
  // The revision must match exactly: one too low and one too high are both refused.
  const std::uint64_t drawn = readyView_.revision;
  EXPECT_FALSE(updater_->startFlash(drawn - 1));
  EXPECT_FALSE(updater_->startFlash(drawn + 1));
  updater_->publish(readyView_);  // the same view again, under a newer revision
  EXPECT_FALSE(updater_->startFlash(drawn));
  // These views carry the current revision, so it is the phase alone that causes the refusal.
  for (const Phase phase : {phasePending, phaseCurrent, phaseError}) {
    SCOPED_TRACE(phase);
    view other = readyView_;
    other.phase = phase;
    updater_->publish(other);
    EXPECT_FALSE(updater_->startFlash(updater_->snapshot().revision));
  }
  // A ready view with the current revision, refused only because work is under way.
  view busy = readyView_;
  busy.busy = true;
  updater_->publish(busy);
  EXPECT_FALSE(updater_->startFlash(updater_->snapshot().revision));
  // Puts a ready and idle view back, so that the refusal after startClose() can come only from
  // closing.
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
  // Takes every view, not one for each phase, so an extra or missing publication is noticed.
  for (const view& v : views) seen.push_back({std::string(phaseName(v.phase)), v.written});
  std::vector<Progress> expected = {{"verifying", 0}, {"writing", 0}};
  // The image has 442368 bytes, which is 13.5 chunks: "writing" is reported from 32768 to 425984
  // in 13 steps, and the last half chunk arrives as "syncing".
  for (std::int64_t t = 32768; t < 442368; t += 32768) expected.push_back({"writing", t});
  expected.insert(
      expected.end(),
      {{"syncing", 442368}, {"waiting", 0}, {"clock-sync", 0}, {clockPhase, 0}, {"success", 0}});
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(views.front().message, "Проверяем версию и контрольные суммы");
  // Stops before the last view, which is the result and is checked on its own below.
  for (std::size_t i = 0; i + 1 < views.size(); ++i) {
    EXPECT_TRUE(views[i].busy) << views[i].phase;
    // Compares pointers: during the flash the views keep referring to the very device and target
    // of the ready view.
    EXPECT_EQ(views[i].dev, readyView.dev) << views[i].phase;
    EXPECT_EQ(views[i].target, readyView.target) << views[i].phase;
    // The first view carries the message about verifying, compared above.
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
  // The expected start of the file is the settings of version 1.24 with the gateway's own lines;
  // the clock line must follow directly.
  const std::int64_t value = dateTimeAtEnd(rig_->settings(), rig_->settingsWith("1.24", {}));
  EXPECT_GE(value, unixSeconds(before) + fixtureZoneOffset);
  EXPECT_LE(value, unixSeconds(after) + fixtureZoneOffset);
  EXPECT_EQ(done.phase, phaseSuccess);
}

TEST_F(UpdaterFlashTest, AGatewayWithAnNtpServerGetsItsTime) {
  const auto port = localNtpPort();
  if (!port) GTEST_SKIP() << "KELVRA_TEST_NTP_PORT is not set: no local time server";
  // The zone is negative here, so a sign error in the offset would move the result by four hours.
  ready(gateway({"NTP_HOST=127.0.0.1", "NTP_TZHOUR=-2"}), {}, std::nullopt, patience, *port);
  const TimePoint before = nowUtc();
  (void)flashed();
  const TimePoint after = nowUtc();
  expectSuccessfulUpdate(publications_.since(readyView_.revision), readyView_, "clock-ntp",
                         "Прибор подтвердил установку версии 1.24. Дата и время синхронизированы "
                         "с NTP.");
  // The server is this machine's clock; half the exchange may add a second.
  const std::int64_t value = dateTimeAtEnd(rig_->settings(), rig_->settingsWith("1.24"));
  EXPECT_GE(value, unixSeconds(before) + ntpFixtureZoneOffset);
  EXPECT_LE(value, unixSeconds(after) + ntpFixtureZoneOffset + 1);
}

// Leaves out both clock phases, and the success message says nothing about date and time.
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
  // The byte count of the last chunk must not linger in the final view.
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
    // The updater goes first because it scans through the rig's scanner; ready() then builds both
    // anew.
    updater_.reset();
    rig_.reset();
    // The table is const, so the roots for the reboot are filled into a copy.
    sim::LiveOptions options = c.options;
    if (c.movesRoots) {
      options.reboot->setsRoot = pathToUtf8(dir_.path() / "moved-sets");
      options.reboot->dataRoot = pathToUtf8(dir_.path() / "moved-data");
    }
    ready(gateway(), options, std::nullopt, c.options.keepsOldVersion ? shortDeadline : patience);
    // Removed after the check has passed, so the flash itself is what finds the image missing.
    if (c.imageMissing) std::filesystem::remove(dir_.path() / rig_->target.file);
    const view done = flashed();
    EXPECT_EQ(done.phase, phaseError);
    // Compares the beginning only, because the text in the brackets depends on the cause.
    EXPECT_TRUE(done.message.starts_with(c.message)) << done.message;
    EXPECT_FALSE(done.busy);
    ASSERT_NE(done.dev, nullptr);
    // A device found with the answer is recognised by its new root. Otherwise the view must hold
    // the same device object as the ready view, which the pointer comparison shows.
    if (c.asFound) {
      EXPECT_EQ(done.dev->setsRoot, rig_->dev().setsRoot());
      EXPECT_NE(done.dev->setsRoot, readyView_.dev->setsRoot);
    } else {
      EXPECT_EQ(done.dev, readyView_.dev);
    }
  }
}

// Watching after a flash must leave a result alone while the device is unchanged, and replace an
// error once the device shows the target version.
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
      // Done after the flash has ended with its error, so only the watcher can notice it.
      ASSERT_THAT(rig_->dev().install("1.24", rig_->target.crc), IsOk());
    }
    {
      // Leaving the block requests a stop and joins the thread, so the watcher has finished before
      // the view is read below.
      std::jthread watcher([&](std::stop_token stop) {
        const Context context(std::move(stop));
        updater_->watchUSB(context, 1ms);
      });
      const Context waiting;
      // Waits for five more scans than at the start. Without that, an unchanged view could simply
      // mean that the watcher had not looked yet.
      const int from = rig_->scan->scans();
      const auto until = Context::Clock::now() + patience;
      while (rig_->scan->scans() < from + 5 && Context::Clock::now() < until) {
        (void)waiting.sleepFor(2ms);
      }
      EXPECT_GE(rig_->scan->scans(), from + 5);
    }
    const view now = settled();
    EXPECT_EQ(now.phase, c.after) << now.message;
    // Each publication brings a newer revision, so an equal one shows that nothing was published
    // at all.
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
  // Lower than the 1.23 on offer, so the check finds an update and reaches "ready".
  setup.version = "1.22";
  FirmwareApiService source = api->source("gateways", "0801");
  source.pid.clear();
  source.family.clear();
  // The check has to succeed with the normal listing; the 404 ordered after it is met only by the
  // flash.
  ready(setup, {}, source);
  // From now on the service no longer lists the device's PID.
  ASSERT_THAT(api->order({.operation = "check", .fault = "status", .status = 404}), IsOk());
  const view done = flashed();
  EXPECT_EQ(done.phase, phaseError);
  EXPECT_EQ(done.message,
            "Не удалось получить BIN из каталога (Каталог изменился. Нажмите «Проверить» и "
            "повторите обновление)");
  // The image could not be fetched, so nothing may have been written to the device.
  EXPECT_FALSE(exists(rig_->dev().setsRoot(), "UPDATE.BIN"));
}

}  // namespace
}  // namespace kelvra
