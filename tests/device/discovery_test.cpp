/*
 * Checks how volumes are recognised by their labels, paired into devices, and then chosen either
 * as the single device or by serial and PID. The tests lay out settings and data folders with
 * makeDevice and hand them over as pairs of root and label, so no real drive is involved. The
 * pairing tests call findDevices directly. The choosing tests go through a scanner function
 * instead, which lets one of them put a failing scan in its place.
 */
#include "device/discovery.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace kelvra {
namespace {

using test::HasError;
using test::IsOk;
using test::makeDevice;
using test::preparedScanner;

// Keeps the order of the devices, so a comparison checks the sorting as well as the contents, and
// a failure prints short strings instead of whole records.
std::vector<std::string> identities(const std::vector<device>& devices) {
  std::vector<std::string> out;
  for (const device& dev : devices) out.push_back(deviceIdentity(dev));
  return out;
}

// Beyond case, the match is exact: the trailing blank in "GW_SETS " makes it another label, and a
// data label does not pass for a settings label or the reverse.
TEST(Labels, CompareWithoutCase) {
  EXPECT_TRUE(isSetsLabel("gw_sets"));
  EXPECT_TRUE(isSetsLabel("OARC_SET"));
  EXPECT_FALSE(isSetsLabel("GW_DATA"));
  EXPECT_FALSE(isSetsLabel("GW_SETS "));
  EXPECT_TRUE(isDataLabel("Oarc_Dat"));
  EXPECT_FALSE(isDataLabel("OARC_SET"));
}

// The lower-case settings label must still pair with the upper-case data label. The comparison
// takes in the whole record, including both roots, which later steps use to find the files.
TEST(FindDevices, PairsVolumesIntoDevices) {
  test::ScratchDir dir;
  const auto gw = makeDevice(dir, "gw", "0801", "1234567890", "1.23", "89A1897F");
  const auto got = findDevices({{gw.setsRoot, "gw_sets"}, {gw.dataRoot, "GW_DATA"}});
  // The element access below needs exactly one result, so the test stops here otherwise.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (device{"0801", "1234567890", "1.23", "89A1897F", gw.setsRoot, gw.dataRoot}));
}

// The cases reuse these folders in different combinations, and a case may mix the halves of two
// devices.
TEST(FindDevices, VolumesThatDoNotMakeOneDeviceGiveNone) {
  test::ScratchDir dir;
  const auto gw = makeDevice(dir, "gw", "0801", "1234567890", "1.23");
  const auto arcPidOnGatewayLabel = makeDevice(dir, "arcpid", "0400", "1111111111", "1.0");
  const auto twin = makeDevice(dir, "twin", "0801", "1234567890", "1.23");
  // v21 and v22 agree in PID and serial, so 2.1 against 2.2 is the one thing that keeps their
  // volumes apart.
  const auto v21 = makeDevice(dir, "v21", "0802", "2222222222", "2.1");
  const auto v22 = makeDevice(dir, "v22", "0802", "2222222222", "2.2");
  const auto arc = makeDevice(dir, "arc", "0401", "3333333333", "1.0");
  test::ScratchDir other;
  const std::string big = other.folder("big");
  // Both lines match gw's data volume, so this would pair if it were read; at 38 + 65536 bytes it
  // is over the limit.
  test::writeSettings(big, "FW_VERSION=1.23\nSERIAL_NUM=1234567890\n" + std::string(65536, ' '));

  // With two volumes naming one serial the expected result is no device at all, not the first
  // match, since nothing tells which volume belongs to the pair. The last case uses roots that
  // were never laid out, so a volume that cannot be read is passed over without an error.
  struct Case {
    const char* name;
    std::vector<volume> volumes;
  } cases[] = {
      {"settings volume without its data volume", {{gw.setsRoot, "GW_SETS"}}},
      {"data volume without its settings volume", {{gw.dataRoot, "GW_DATA"}}},
      {"gateway data label with an ARC PID",
       {{arcPidOnGatewayLabel.setsRoot, "GW_SETS"}, {arcPidOnGatewayLabel.dataRoot, "GW_DATA"}}},
      {"versions differ between the volumes",
       {{v21.setsRoot, "GW_SETS"}, {v22.dataRoot, "GW_DATA"}}},
      {"two settings volumes name one serial",
       {{gw.setsRoot, "GW_SETS"}, {twin.setsRoot, "GW_SETS"}, {gw.dataRoot, "GW_DATA"}}},
      {"two data volumes name one serial",
       {{gw.setsRoot, "GW_SETS"}, {gw.dataRoot, "GW_DATA"}, {twin.dataRoot, "GW_DATA"}}},
      {"ARC volumes under gateway labels", {{arc.setsRoot, "GW_SETS"}, {arc.dataRoot, "GW_DATA"}}},
      {"gateway settings with an ARC data label",
       {{gw.setsRoot, "GW_SETS"}, {gw.dataRoot, "OARC_DAT"}}},
      {"SETTINGS.TXT over the size limit", {{big, "GW_SETS"}, {gw.dataRoot, "GW_DATA"}}},
      {"volume with another label", {{gw.setsRoot, "GW_SETUP"}, {gw.dataRoot, "GW_DATA"}}},
      {"unreadable volumes",
       {{dir.folder("none") + "/x", "GW_SETS"}, {dir.folder("none") + "/y", "GW_DATA"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole list must be empty, so a wrong pairing under some other identity would fail as
    // well.
    EXPECT_TRUE(findDevices(c.volumes).empty());
  }
}

// The parts of a version compare as numbers, so 1.05 and 1.5 are equal: 05 and 5 are both five.
TEST(FindDevices, VersionsPairByNumber) {
  test::ScratchDir dir;
  const auto dev = makeDevice(dir, "gw", "0801", "1234567890", "1.05");
  // Just the settings volume is rewritten; the data volume still says 1.05.
  test::writeSettings(dev.setsRoot, "FW_VERSION=1.5\nSERIAL_NUM=1234567890\n");
  const auto got = findDevices({{dev.setsRoot, "GW_SETS"}, {dev.dataRoot, "GW_DATA"}});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].version, "1.05");  // the data volume's spelling
}

// The PIDs run against the expected order: sorting by PID first would put 12345678901/0801 ahead
// of 1234567890/0802.
TEST(FindDevices, SortsByIdentityBytes) {
  test::ScratchDir dir;
  const auto eleven = makeDevice(dir, "a", "0801", "12345678901", "1.0");
  const auto ten = makeDevice(dir, "b", "0802", "1234567890", "1.0");
  const auto arc = makeDevice(dir, "c", "0401", "0999999999", "1.0");
  // The ARC pair comes last and with its data volume first, so neither the order of the pairs nor
  // the order within a pair may matter.
  const auto got = findDevices({{eleven.setsRoot, "GW_SETS"},
                                {eleven.dataRoot, "GW_DATA"},
                                {ten.setsRoot, "GW_SETS"},
                                {ten.dataRoot, "GW_DATA"},
                                {arc.dataRoot, "OARC_DAT"},
                                {arc.setsRoot, "oarc_set"}});
  // "/" sorts before the digits, so a ten-digit serial that begins an eleven-digit one comes first.
  EXPECT_EQ(identities(got),
            (std::vector<std::string>{"0999999999/0401", "1234567890/0802", "12345678901/0801"}));
}

// A serial is a duplicate just within one family. The PID is part of the identity, so these two
// stay apart, and 0401 sorts ahead of 0801 although it was passed in second.
TEST(FindDevices, SameSerialInBothFamiliesIsTwoDevices) {
  test::ScratchDir dir;
  const auto gw = makeDevice(dir, "gw", "0801", "1234567890", "1.0");
  const auto arc = makeDevice(dir, "arc", "0401", "1234567890", "1.0");
  const auto got = findDevices({{gw.setsRoot, "GW_SETS"},
                                {gw.dataRoot, "GW_DATA"},
                                {arc.setsRoot, "OARC_SET"},
                                {arc.dataRoot, "OARC_DAT"}});
  EXPECT_EQ(identities(got), (std::vector<std::string>{"1234567890/0401", "1234567890/0801"}));
}

// No volumes and a settings volume without its partner give the same error. With two devices the
// call refuses to choose, even though the serials differ by a single digit.
TEST(SingleDevice, ReportsNoneOneOrSeveral) {
  test::ScratchDir dir;
  const auto a = makeDevice(dir, "a", "0801", "1234567890", "1.0");
  const auto b = makeDevice(dir, "b", "0801", "1234567891", "1.0");
  EXPECT_THAT(singleDevice(preparedScanner({})), HasError(errNoDevice));
  EXPECT_THAT(singleDevice(preparedScanner({{a.setsRoot, "GW_SETS"}})), HasError(errNoDevice));
  auto one = singleDevice(preparedScanner({{a.setsRoot, "GW_SETS"}, {a.dataRoot, "GW_DATA"}}));
  ASSERT_THAT(one, IsOk());
  EXPECT_EQ(one->serial, "1234567890");
  auto two = singleDevice(preparedScanner({{a.setsRoot, "GW_SETS"},
                                           {a.dataRoot, "GW_DATA"},
                                           {b.setsRoot, "GW_SETS"},
                                           {b.dataRoot, "GW_DATA"}}));
  EXPECT_THAT(two, HasError(errSeveralDevices));
  EXPECT_EQ(two.error().message(), "Найдено несколько приборов");
}

// The scanner's error already wraps errNoDevice in a sentence of its own. singleDevice must add
// nothing to it, and the inner error must still be found through the wrapping.
TEST(SingleDevice, ScannerErrorIsReturnedUnchangedAndKeepsIdentity) {
  const scanVolumes failing = []() -> Result<std::vector<volume>> {
    return fail(wrap("Не удалось получить список дисков", Error(errNoDevice)));
  };
  auto got = singleDevice(failing);
  EXPECT_THAT(got, HasError(errNoDevice));
  EXPECT_EQ(
      got.error().message(),
      "Не удалось получить список дисков (Подключите прибор по USB и дождитесь появления обоих "
      "дисков)");
}

// PID 080A has a letter in it, which makes the difference in case testable.
TEST(DeviceBySerial, MatchesSerialAndPidExactly) {
  test::ScratchDir dir;
  const auto a = makeDevice(dir, "a", "080A", "1234567890", "1.0");
  const auto b = makeDevice(dir, "b", "0801", "1234567891", "1.0");
  const auto scanner = preparedScanner({{a.setsRoot, "GW_SETS"},
                                        {a.dataRoot, "GW_DATA"},
                                        {b.setsRoot, "GW_SETS"},
                                        {b.dataRoot, "GW_DATA"}});
  auto found = deviceBySerial(scanner, "1234567890", "080A");
  ASSERT_THAT(found, IsOk());
  EXPECT_EQ(found->dataRoot, a.dataRoot);
  // Labels ignore case, but a PID does not: 080a is not 080A.
  EXPECT_THAT(deviceBySerial(scanner, "1234567890", "080a"), HasError(errNoDevice));
  // The serial is compared as given, so a dot inside it is not stripped.
  EXPECT_THAT(deviceBySerial(scanner, "12345678.90", "080A"), HasError(errNoDevice));
  // This serial and this PID both exist, but on different devices; both must match on the same
  // one.
  EXPECT_THAT(deviceBySerial(scanner, "1234567891", "080A"), HasError(errNoDevice));
}

}  // namespace
}  // namespace kelvra
