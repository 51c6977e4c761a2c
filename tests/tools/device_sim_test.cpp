/*
 * Drives the simulated device through layout, update, report, settings and move, and checks what
 * it leaves on disk, often by way of the program's own lookup, report reader and install
 * confirmation. A test lays a device out in a scratch folder, acts on it, then reads the result
 * back through deviceBySerial, readReport or the raw bytes. Update tests stage an image first,
 * because the device takes it from UPDATE.BIN in its settings root. The Device handles are const:
 * presence and location are shared with copies and with scanners made earlier.
 */
#include "device_sim.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/read.h"
#include "device/discovery.h"
#include "device/handoff.h"
#include "firmware/image.h"
#include "support/firmware.h"
#include "support/fixtures.h"
#include "workflow/confirmation.h"

namespace kelvra {
namespace {

using test::HasMessage;
using test::IsOk;

// The baseline device. Several tests look it up by the literals 1234567890 and 0801 or expect
// version 1.23, so changing a value here means changing those too.
sim::DeviceSetup gatewaySetup() {
  sim::DeviceSetup setup;
  setup.pid = "0801";
  setup.serial = "1234567890";
  setup.version = "1.23";
  setup.crc = "89A1897F";
  return setup;
}

// Lays the device out in <scratch>/<name>-sets and <name>-data.
sim::Device layOut(const test::ScratchDir& dir, const char* name, const sim::DeviceSetup& setup) {
  auto made = sim::Device::layout(setup, dir.folder(std::string(name) + "-sets"),
                                  dir.folder(std::string(name) + "-data"));
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
  // return a Device. After a failed layout the caller gets a device attached to empty roots, and
  // the failure is already recorded.
  EXPECT_THAT(made, IsOk());
  return made ? *made : sim::Device::attach(setup.family, "", "");
}

std::string settingsOf(const sim::Device& dev) {
  // The read is capped at 1 MiB. A failed read is recorded as a test failure and then yields an
  // empty string, so callers can compare without checking first.
  auto bytes = readSmallFile(rootFile(dev.setsRoot(), "SETTINGS.TXT"), 1 << 20);
  EXPECT_THAT(bytes, IsOk());
  return bytes.value_or("");
}

// The device as the program's own lookup finds it through the simulator's scanner.
Result<device> lookUp(const sim::Device& dev, const std::string& serial, const std::string& pid) {
  // The scanner is made anew on each call, so this helper does not show whether an older scanner
  // keeps up with the device; the move tests hold on to one for that.
  return deviceBySerial(dev.scanner(), serial, pid);
}

TEST(DeviceSimLayout, IsFoundByTheProgramsLookup) {
  struct Case {
    const char* name;
    sim::DeviceSetup setup;
    std::string settings;  // SETTINGS.TXT byte for byte
  } cases[] = {
      {"gateway with a CRC marker", gatewaySetup(), "FW_VERSION=1.23\r\nSERIAL_NUM=1234567890\r\n"},
      {"ARC device under gateway labels would be skipped",
       {sim::Family::arc, "0401", "12345678901", "2.5", "", {}, {}},
       "FW_VERSION=2.5\r\nSERIAL_NUM=12345678901\r\n"},
      {"extra lines, LF ends and a byte-order mark still read as the same identity",
       {sim::Family::gateway,
        "0BFF",
        "1234567890",
        "10.05",
        "",
        {"NTP_HOST=pool.example", "NTP_TZHOUR=3", "DATETIME=2024-01-02 03:04:05"},
        {.crlf = false, .bom = true}},
       "\xEF\xBB\xBF"
       "FW_VERSION=10.05\nSERIAL_NUM=1234567890\nNTP_HOST=pool.example\n"
       "NTP_TZHOUR=3\nDATETIME=2024-01-02 03:04:05\n"},
  };
  for (const Case& c : cases) {
    // Names the table row in failure messages, as the assertions are shared by the whole loop.
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    const sim::Device dev = layOut(dir, "dev", c.setup);
    EXPECT_EQ(settingsOf(dev), c.settings);
    const auto found = lookUp(dev, c.setup.serial, c.setup.pid);
    ASSERT_THAT(found, IsOk());
    // The whole record is compared, both roots included, so a lookup that paired the wrong data
    // folder would fail. An empty crc in the setup must come back as an empty crc.
    EXPECT_EQ(*found, (device{c.setup.pid, c.setup.serial, c.setup.version, c.setup.crc,
                              dev.setsRoot(), dev.dataRoot()}));
  }
}

TEST(DeviceSimLayout, StartsAfreshOverAnEarlierDevice) {
  test::ScratchDir dir;
  // Leaves a 1.23 device with a CRC marker in the very folders that the second layout uses, since
  // both calls pass the name "dev".
  layOut(dir, "dev", gatewaySetup());
  sim::DeviceSetup other = gatewaySetup();
  other.version = "2.0";
  // An empty CRC asks for no marker, so the lookup below returns an empty crc only if the earlier
  // marker has gone.
  other.crc = "";
  const sim::Device dev = layOut(dir, "dev", other);
  // Old VER and CRC markers left behind would conflict or keep the old CRC.
  const auto found = lookUp(dev, "1234567890", "0801");
  ASSERT_THAT(found, IsOk());
  EXPECT_EQ(found->version, "2.0");
  EXPECT_EQ(found->crc, "");
}

TEST(DeviceSimUpdate, TakingAStagedImageShowsItsVersionAndCRC) {
  struct Case {
    const char* name;
    sim::DeviceSetup setup;
    // The PID as a number whose hex digits are the PID text: 0x0801 belongs to "0801".
    std::uint32_t pidWord;
    // Follows from the device before the update, not from the image: a device that had no CRC
    // marker must not gain one.
    bool showsCRC;
    std::string settingsAfter;  // only the version values differ from before
  } cases[] = {
      {"CRC marker replaced by the image's", gatewaySetup(), 0x0801, true,
       "FW_VERSION=3.24\r\nSERIAL_NUM=1234567890\r\n"},
      {"no CRC marker appears on a device that had none",
       {sim::Family::gateway, "0801", "1234567890", "1.23", "", {}, {}},
       0x0801,
       false,
       "FW_VERSION=3.24\r\nSERIAL_NUM=1234567890\r\n"},
      {"a second version key, spaced, changes too (else the two keys conflict)",
       {sim::Family::gateway,
        "0801",
        "1234567890",
        "1.23",
        "89A1897F",
        {"MAINFW_VERSION = 1.23 ", "NTP_HOST=pool.example"},
        {}},
       0x0801,
       true,
       "FW_VERSION=3.24\r\nSERIAL_NUM=1234567890\r\nMAINFW_VERSION = 3.24 \r\n"
       "NTP_HOST=pool.example\r\n"},
      {"ARC image on an ARC device, byte-order mark kept",
       {sim::Family::arc, "0401", "12345678901", "2.5", "", {}, {.crlf = false, .bom = true}},
       0x0401,
       false,
       "\xEF\xBB\xBF"
       "FW_VERSION=3.24\nSERIAL_NUM=12345678901\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    const sim::Device dev = layOut(dir, "dev", c.setup);
    // The version word is read by its hex digits: 0x3024 becomes 3.24, with the low byte 0x24
    // shown as 24 and not as 36.
    const std::string image = test::makeImage(c.pidWord, 0x3024);
    // The expected CRC is worked out from the same image, so the table needs no fixed value for
    // it.
    const release target = test::entryFor(image);
    ASSERT_THAT(stageBIN(dev.setsRoot(), image), IsOk());

    // The update is run here in its two halves: takeUpdate checks and consumes the staged file and
    // returns its version and CRC, and install then makes the device show them.
    const auto taken = dev.takeUpdate();
    ASSERT_THAT(taken, IsOk());
    EXPECT_EQ(taken->version, "3.24");
    EXPECT_EQ(taken->crc, target.crc);
    EXPECT_EQ(lookupPath(rootFile(dev.setsRoot(), "UPDATE.BIN")), PathKind::missing);

    ASSERT_THAT(dev.install(taken->version, taken->crc), IsOk());
    const auto found = lookUp(dev, c.setup.serial, c.setup.pid);
    ASSERT_THAT(found, IsOk());
    EXPECT_EQ(*found, (device{c.setup.pid, c.setup.serial, "3.24", c.showsCRC ? target.crc : "",
                              dev.setsRoot(), dev.dataRoot()}));
    // Compared byte for byte, so the blanks in "MAINFW_VERSION = 3.24 ", the line ends and the
    // byte-order mark must survive the version change.
    EXPECT_EQ(settingsOf(dev), c.settingsAfter);
  }
}

TEST(DeviceSimUpdate, TheProgramJudgesTheAnswer) {
  struct Case {
    const char* name;
    const char* result;
    sim::ReportFormat format;
    // True leaves the old version showing after the update, so the reported result and the visible
    // version can disagree.
    bool keepVersion;
    InstallConfirmation confirmation;
  } cases[] = {
      {"success with the new version", "Успешно", {}, false, InstallConfirmation::ok},
      {"success while the old version shows: no decision yet",
       "Успешно",
       {},
       true,
       InstallConfirmation::pending},
      {"a refusal in Windows-1251",
       "Ошибка записи",
       {sim::ReportEncoding::cp1251, true},
       true,
       InstallConfirmation::failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    const sim::Device dev = layOut(dir, "dev", gatewaySetup());
    // Both the identity and the report have to be read before applyUpdate, because confirmInstall
    // decides by comparing the states before and after.
    const auto before = lookUp(dev, "1234567890", "0801");
    const auto reportBefore = readReport(dev.setsRoot());
    ASSERT_THAT(before, IsOk());
    ASSERT_THAT(reportBefore, IsOk());
    // By the same digit rule this image is version 1.24, while the device starts at 1.23. Keeping
    // 1.23 after a reported success therefore gives pending, not ok.
    const std::string image = test::makeImage(0x0801, 0x1024);
    ASSERT_THAT(stageBIN(dev.setsRoot(), image), IsOk());

    ASSERT_THAT(dev.applyUpdate({c.result, c.format, c.keepVersion}), IsOk());
    const auto now = lookUp(dev, "1234567890", "0801");
    const auto reportNow = readReport(dev.setsRoot());
    ASSERT_THAT(now, IsOk());
    ASSERT_THAT(reportNow, IsOk());
    // The expected text is UTF-8 even for the Windows-1251 row, so this also checks that the
    // reader decodes the report.
    EXPECT_EQ(result(*reportNow), c.result);
    EXPECT_EQ(confirmInstall(*before, *now, test::entryFor(image), *reportBefore, *reportNow),
              c.confirmation);
  }
}

TEST(DeviceSimUpdate, RefusedImageStaysAndNothingChanges) {
  std::string brokenCRC = test::makeImage(0x0801, 0x1024);
  // Flips one bit after the image was built, so its contents no longer match its checksum. The
  // table below takes the error of inspectBIN for this image, which relies on that check failing.
  brokenCRC[100] ^= 1;
  struct Case {
    const char* name;
    std::string image;
    std::string message;
  } cases[] = {
      {"image for another gateway PID", test::makeImage(0x0802, 0x1024),
       "the device refuses UPDATE.BIN: the image is for PID 0802, the device is PID 0801"},
      {"ARC image on a gateway", test::makeImage(0x0401, 0x1024),
       "the device refuses UPDATE.BIN: the image is for PID 0401, the device is PID 0801"},
      {"image that fails the image checks", brokenCRC,
       "the device refuses UPDATE.BIN (" + inspectBIN(brokenCRC).error().message() + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    const sim::Device dev = layOut(dir, "dev", gatewaySetup());
    // Staging must succeed even for the unsuitable images, so that the refusal comes from the
    // device and not from stageBIN.
    ASSERT_THAT(stageBIN(dev.setsRoot(), c.image), IsOk());
    // Taken after staging, so UPDATE.BIN belongs to the expected tree: a refusal that deleted it
    // would fail the comparison, as would a new report or a changed marker.
    const auto before = test::treeSnapshot(dir.path());

    const auto taken = dev.applyUpdate();
    EXPECT_THAT(taken, HasMessage(c.message));
    EXPECT_EQ(test::treeSnapshot(dir.path()), before);
  }
}

TEST(DeviceSimUpdate, NothingToTakeIsAnError) {
  test::ScratchDir dir;
  const sim::Device dev = layOut(dir, "dev", gatewaySetup());
  const auto taken = dev.takeUpdate();
  ASSERT_FALSE(taken.has_value());
  // Just the start is compared, since the text in the brackets comes from the underlying read
  // error.
  EXPECT_TRUE(taken.error().message().starts_with("the device cannot read UPDATE.BIN ("))
      << taken.error().message();
}

TEST(DeviceSimSettings, SettingALineKeepsEveryOtherByte) {
  struct Case {
    const char* name;
    std::string before;
    const char* line;
    std::string after;
  } cases[] = {
      {"value replaced, key spelling, blanks and CR LF kept",
       "FW_VERSION=1.23\r\n ntp_host = pool.example \r\nSERIAL_NUM=1234567890\r\n",
       "NTP_HOST=time.example",
       "FW_VERSION=1.23\r\n ntp_host = time.example \r\nSERIAL_NUM=1234567890\r\n"},
      {"every line of the key changes", "NTP_TZHOUR=3\nNTP_TZHOUR=4\n", "NTP_TZHOUR=5",
       "NTP_TZHOUR=5\nNTP_TZHOUR=5\n"},
      {"a key that is only a prefix of another is appended, CR LF as in the file",
       "NTP_HOSTNAME=a\r\n", "NTP_HOST=b", "NTP_HOSTNAME=a\r\nNTP_HOST=b\r\n"},
      {"appended with LF after a last line without an end",
       "\xEF\xBB\xBF"
       "FW_VERSION=1.23",
       "DATETIME=5",
       "\xEF\xBB\xBF"
       "FW_VERSION=1.23\nDATETIME=5\n"},
      {"an empty value is set between the = and the line end", "DATETIME=\r\n", "DATETIME=7",
       "DATETIME=7\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    const sim::Device dev = layOut(dir, "dev", gatewaySetup());
    // Replaces the laid-out settings with the row's exact bytes, so line ends, blanks and a
    // missing final line end are under the test's control.
    test::writeSettings(dev.setsRoot(), c.before);
    // The key is matched whole, ignoring case and surrounding blanks: NTP_HOST finds " ntp_host =
    // " but not NTP_HOSTNAME. A match has just its value replaced. Without one, the line is
    // appended with the file's own line end, or LF if the file has none, after first ending an
    // unfinished last line.
    ASSERT_THAT(dev.setSettingsLine(c.line), IsOk());
    EXPECT_EQ(settingsOf(dev), c.after);
  }
}

TEST(DeviceSimSettings, ALineWithoutKeyOrWithALineEndIsRefused) {
  // No equals sign, an empty key, and an embedded line end, which would smuggle a second setting
  // into the file.
  for (const char* line : {"NTP_HOST", "=value", "NTP_HOST=a\r\nDATETIME=1"}) {
    SCOPED_TRACE(line);
    test::ScratchDir dir;
    const sim::Device dev = layOut(dir, "dev", gatewaySetup());
    const std::string before = settingsOf(dev);
    EXPECT_FALSE(dev.setSettingsLine(line).has_value());
    EXPECT_EQ(settingsOf(dev), before);
  }
}

TEST(DeviceSimMove, AnAbsentDeviceIsNotScanned) {
  test::ScratchDir dir;
  const sim::Device dev = layOut(dir, "dev", gatewaySetup());
  const scanVolumes scanner = dev.scanner();
  // Presence is switched through a copy while the scanner came from the original, so the test
  // passes only if all three share one state.
  const sim::Device copy = dev;
  copy.setPresent(false);
  EXPECT_THAT(deviceBySerial(scanner, "1234567890", "0801"), test::HasError(errNoDevice));
  // The folders stay where they are while it is away.
  EXPECT_EQ(lookupPath(rootFile(dev.setsRoot(), "SETTINGS.TXT")), PathKind::regularFile);
  copy.setPresent(true);
  EXPECT_THAT(deviceBySerial(scanner, "1234567890", "0801"), IsOk());
}

TEST(DeviceSimReport, BytesInEachFormatAreReadBackByTheProgram) {
  // The UTF-8 form without a line end; writeReport adds the byte-order mark and line end that the
  // format asks for.
  const std::string line = sim::resultLine(sim::resultSuccess);
  struct Case {
    const char* name;
    sim::ReportFormat format;
    std::string bytes;
  } cases[] = {
      {"Windows-1251, CR LF",
       {sim::ReportEncoding::cp1251, true},
       "\xD0\xE5\xE7\xF3\xEB\xFC\xF2\xE0\xF2 \xEE\xE1\xED\xEE\xE2\xEB\xE5\xED\xE8\xFF: "
       "\xD3\xF1\xEF\xE5\xF8\xED\xEE\r\n"},
      {"UTF-8 with a byte-order mark, LF",
       {sim::ReportEncoding::utf8Bom, false},
       "\xEF\xBB\xBF" + line + "\n"},
      {"UTF-8, CR LF", {sim::ReportEncoding::utf8, true}, line + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    const sim::Device dev = layOut(dir, "dev", gatewaySetup());
    ASSERT_THAT(dev.writeReport(line, c.format), IsOk());
    // Checks the raw file before the reader sees it, so matching mistakes in writer and reader
    // cannot cancel out. The Windows-1251 bytes are spelled out in the table for the same reason.
    EXPECT_EQ(readSmallFile(rootFile(dev.setsRoot(), "UPDATE.TXT"), 1024), c.bytes);
    const auto report = readReport(dev.setsRoot());
    ASSERT_THAT(report, IsOk());
    // The reader must drop the byte-order mark and the line end, leaving the same text for all
    // three formats.
    EXPECT_EQ(report->reportText, line);
    EXPECT_EQ(result(*report), sim::resultSuccess);
  }
}

TEST(DeviceSimReport, Windows1251TakesOnlyWhatTheReaderMapsBack) {
  struct Encodable {
    const char* name;
    const char* text;
    std::string bytes;
  } encodable[] = {
      {"first and last letters of the block", "Ая", "\xC0\xFF"},
      {"Ё and ё outside the block", "Ёё!", "\xA8\xB8!"},
      {"ASCII as it is", "OK 1\r\n", "OK 1\r\n"},
  };
  // The letters from А to я lie 0x350 below their code points: U+0410 gives C0 and U+044F gives
  // FF. Ё and ё do not follow that offset and need their own mapping to A8 and B8.
  for (const Encodable& c : encodable) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sim::encodeCp1251(c.text), c.bytes);
  }
  const char* refused[] = {
      "Ґ",                 // 0xA5 in Windows-1251, but the reader turns that byte into U+FFFD
      "\xE2\x82\xAC",      // the euro sign
      "\xF0\x9F\x98\x80",  // beyond U+FFFF
      "\xD0",              // truncated UTF-8
      "Тё",                // D2 B8 is the UTF-8 of U+04B8: the reader would take it as UTF-8
  };
  // The check has to cover the encoded result as a whole: Т and ё can each be encoded alone, but
  // side by side their bytes form valid UTF-8 and would be read back as another letter.
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(sim::encodeCp1251(text).has_value());
  }
}

TEST(DeviceSimMove, TheScannerFollowsTheDevice) {
  test::ScratchDir dir;
  const sim::Device dev = layOut(dir, "dev", gatewaySetup());
  const scanVolumes scanner = dev.scanner();  // made before the move
  // Copied before the move, so the last check looks at the folder the device left.
  const std::string oldSets = dev.setsRoot();
  // The parents g and h do not exist yet and differ from each other, so moveTo has to create them
  // and place the two roots independently.
  const std::string newSets = pathToUtf8(dir.path() / "g" / "sets");
  const std::string newData = pathToUtf8(dir.path() / "h" / "data");

  ASSERT_THAT(dev.moveTo(newSets, newData), IsOk());
  const auto found = deviceBySerial(scanner, "1234567890", "0801");
  ASSERT_THAT(found, IsOk());
  EXPECT_EQ(*found, (device{"0801", "1234567890", "1.23", "89A1897F", newSets, newData}));
  EXPECT_EQ(lookupPath(pathFromUtf8(oldSets)), PathKind::missing);
}

TEST(DeviceSimMove, OntoAnExistingFolderIsRefusedAndNothingMoves) {
  test::ScratchDir dir;
  const sim::Device dev = layOut(dir, "dev", gatewaySetup());
  // The settings target is free and just the data target exists, so both must be checked before
  // either folder moves; otherwise the device would end up split between two places.
  const std::string taken = dir.folder("taken");
  const auto before = test::treeSnapshot(dir.path());

  EXPECT_FALSE(dev.moveTo(pathToUtf8(dir.path() / "free"), taken).has_value());
  EXPECT_EQ(test::treeSnapshot(dir.path()), before);
  // A refused move must also leave the device's recorded location alone, so it is still found at
  // its old roots.
  EXPECT_THAT(lookUp(dev, "1234567890", "0801"), IsOk());
}

}  // namespace
}  // namespace kelvra
