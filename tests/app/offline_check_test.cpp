#include "app/offline_check.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "support/firmware.h"
#include "support/fixtures.h"

namespace kelvra {
namespace {

using test::HasError;
using test::HasMessage;
using test::IsOk;

class OfflineCheck : public ::testing::Test {
 protected:
  // A local catalog of the given images, each stored beside it under its entry's name.
  void publish(const std::vector<std::string>& images, std::vector<release>* entries = nullptr) {
    std::vector<release> list;
    for (const std::string& image : images) {
      release e = test::entryFor(image);
      e.file = e.pid + ".bin";
      test::writeFile(dir_.path() / pathFromUtf8(e.file), image);
      list.push_back(e);
    }
    if (entries != nullptr) list = *entries;
    catalog c{1, list};
    test::writeFile(dir_.path() / "catalog.json", catalogJSON(c));
    source_.path = pathToUtf8(dir_.path() / "catalog.json");
    entries_ = list;
  }
  test::ScratchDir dir_;
  LocalCatalogFile source_;
  std::vector<release> entries_;
  const Context context_;
  const scanVolumes noScan = []() -> Result<std::vector<volume>> {
    ADD_FAILURE() << "a plain catalog needs no device";
    return std::vector<volume>{};
  };
};

TEST_F(OfflineCheck, PrintsTheCatalogOnceEveryImagePasses) {
  publish({test::makeImage(0x0801, 0x1023), test::makeImage(0x0401, 0x2000)});
  auto line = checkCatalog(context_, sharedHttpClients(), source_, noScan);
  ASSERT_THAT(line, IsOk());
  EXPECT_EQ(*line, catalogJSON(catalog{1, entries_}) + "\n");
  EXPECT_TRUE(line->starts_with(
      R"({"schema":1,"releases":[{"pid":"0801","version":"1.23","file":"0801.bin",)"));

  publish({});
  auto empty = checkCatalog(context_, sharedHttpClients(), source_, noScan);
  ASSERT_THAT(empty, IsOk());
  EXPECT_EQ(*empty, "{\"schema\":1,\"releases\":[]}\n");
}

TEST_F(OfflineCheck, NamesTheFirstFailingEntry) {
  publish({test::makeImage(0x0801, 0x1023), test::makeImage(0x0802, 0x1023)});
  std::filesystem::remove(dir_.path() / "0802.bin");
  auto missing = checkCatalog(context_, sharedHttpClients(), source_, noScan);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message().starts_with("PID 0802: ")) << missing.error().message();
  EXPECT_NE(missing.error().message().find("0802.bin"), std::string::npos);

  std::vector<release> wrongCrc;
  publish({test::makeImage(0x0801, 0x1023)});
  wrongCrc = entries_;
  wrongCrc[0].crc = "00000000";
  publish({test::makeImage(0x0801, 0x1023)}, &wrongCrc);
  EXPECT_THAT(checkCatalog(context_, sharedHttpClients(), source_, noScan),
              HasMessage("PID 0801: BIN не совпадает с данными каталога"));
}

TEST(OfflineCheckApi, LooksForTheDeviceBeforeAnyRequest) {
  FirmwareApiService api;
  api.baseAddress = "https://127.0.0.1:1/kelvra-firmware-api/v1";
  api.channel = "test";
  api.publicKey = test::testKey().publicKey;
  const Context context;
  int scans = 0;
  const scanVolumes none = [&scans]() -> Result<std::vector<volume>> {
    ++scans;
    return std::vector<volume>{};
  };
  EXPECT_THAT(checkCatalog(context, sharedHttpClients(), api, none), HasError(errNoDevice));
  EXPECT_EQ(scans, 1);
}

}  // namespace
}  // namespace kelvra
