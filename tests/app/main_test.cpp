/*
 * Checks the exact JSON line built for a found device and which request wins when several options
 * are set at once. The injected scan returns no volumes and counts its calls, which shows whether
 * a device was looked for at all.
 */
#include "app/main.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace kelvra {
namespace {

using test::HasError;
using test::IsOk;

TEST(ProbeRecord, KeysInOrderAndCrcOnlyWhenPresent) {
  const device withCrc{"0801", "1234567890", "1.23", "89A1897F", "E:\\", "F:\\"};
  EXPECT_EQ(
      probeRecord(withCrc),
      "{\"pid\":\"0801\",\"serial\":\"1234567890\",\"version\":\"1.23\",\"crc32\":\"89A1897F\","
      "\"settings_volume\":\"E:\\\\\",\"data_volume\":\"F:\\\\\"}\n");
  const device noCrc{"0801", "1234567890", "1.23", "", "/media/a&b", "/media/<c>"};
  EXPECT_EQ(
      probeRecord(noCrc),
      "{\"pid\":\"0801\",\"serial\":\"1234567890\",\"version\":\"1.23\","
      "\"settings_volume\":\"/media/a\\u0026b\",\"data_volume\":\"/media/\\u003cc\\u003e\"}\n");
}

TEST(Run, ProbeLooksOnlyAtTheDevice) {
  int scans = 0;
  const scanVolumes none = [&scans]() -> Result<std::vector<volume>> {
    ++scans;
    return std::vector<volume>{};
  };
  RunOptions probe;
  probe.probe = true;
  probe.checkCatalog = true;  // the probe wins
  probe.config = "/nonexistent/updater.json";
  EXPECT_THAT(run(probe, none), HasError(errNoDevice));
  EXPECT_EQ(scans, 1);

  RunOptions index = probe;
  // The copy still has probe and checkCatalog set, so indexBins has to win over both.
  index.indexBins = "/nonexistent";
  EXPECT_FALSE(run(index, none).has_value());
  EXPECT_EQ(scans, 1);  // indexing never looks for a device
}

}  // namespace
}  // namespace kelvra
