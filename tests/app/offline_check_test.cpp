/*
 * Runs checkCatalog against catalogs written to a scratch folder and against an API source, with
 * scan callbacks standing in for connected devices. The fixture's publish writes the images and
 * the catalog, points source_ at it and keeps the listed entries in entries_, so a test can spoil
 * files afterwards and still build the expected text from those entries. Results are compared as
 * whole lines or as error messages that start with the failing entry's PID. The worker tests take
 * the one-worker answer as the reference for larger counts, and the API test counts scans.
 */
#include "app/offline_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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
    // Replaces only what the catalog says: the images above are already stored under names taken
    // from their own entries, so a caller can make the catalog disagree with intact files.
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
    // ADD_FAILURE rather than a FAIL or ASSERT macro, because those return void and cannot be used
    // in a lambda that returns a value.
    ADD_FAILURE() << "a plain catalog needs no device";
    return std::vector<volume>{};
  };
};

TEST_F(OfflineCheck, PrintsTheCatalogOnceEveryImagePasses) {
  // The PIDs are deliberately not ascending: 0801 must still come first in the printed line, so
  // the catalog's order is kept.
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
  // Removed after publish, so the catalog still lists 0802; 0801 passes and the error must name
  // the second entry.
  std::filesystem::remove(dir_.path() / "0802.bin");
  auto missing = checkCatalog(context_, sharedHttpClients(), source_, noScan);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message().starts_with("PID 0802: ")) << missing.error().message();
  EXPECT_NE(missing.error().message().find("0802.bin"), std::string::npos);

  std::vector<release> wrongCrc;
  // This first publish only fills entries_ with correct values to copy; the second one below
  // stores the same image under a catalog with the altered crc.
  publish({test::makeImage(0x0801, 0x1023)});
  wrongCrc = entries_;
  wrongCrc[0].crc = "00000000";
  publish({test::makeImage(0x0801, 0x1023)}, &wrongCrc);
  EXPECT_THAT(checkCatalog(context_, sharedHttpClients(), source_, noScan),
              HasMessage("PID 0801: BIN не совпадает с данными каталога"));
}

// The images are checked several at once, so the answer must not depend on which file's check
// ends first: every worker count gives the line or the message one worker gives.
class OfflineCheckWorkers : public OfflineCheck {};

TEST_F(OfflineCheckWorkers, SameAnswerOnOneWorkerAsOnSeveral) {
  const auto corrupt = [](const std::filesystem::path& path) {
    std::string image = test::fileText(path);
    image[image.size() / 2] ^= 0x5A;  // found only after the whole file is read and summed
    test::writeFile(path, image);
  };
  struct Case {
    const char* name;
    // Empty when nothing is spoiled; the loop tests it first, since calling an empty std::function
    // throws.
    std::function<void(const std::filesystem::path& dir, const std::vector<release>& entries)>
        spoil;
    const char* prefix;  // of the message; nullptr: the catalog is printed
  };
  const Case cases[] = {
      {"every image passes", {}, nullptr},
      {"a missing image early",
       [](const auto& dir, const auto& entries) {
         std::filesystem::remove(dir / pathFromUtf8(entries[1].file));
       },
       "PID 0802: "},
      {"a corrupt image before a missing one, which fails faster",
       [&](const auto& dir, const auto& entries) {
         // Index 4 is PID 0805 and index 5 is 0806. With several workers the missing file can fail
         // first, yet the earlier entry must be reported.
         corrupt(dir / pathFromUtf8(entries[4].file));
         std::filesystem::remove(dir / pathFromUtf8(entries[5].file));
       },
       "PID 0805: CRC прошивки не совпадает"},
      {"the last image corrupt",
       [&](const auto& dir, const auto& entries) {
         corrupt(dir / pathFromUtf8(entries.back().file));
       },
       "PID 080C: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> images;
    // PIDs run in hex from 0801 to 080C, so the last index, 11, gives 080C.
    for (std::uint32_t i = 0; i < 12; ++i) images.push_back(test::makeImage(0x0801 + i, 0x1023));
    // Publishing again for each case rewrites all twelve images, undoing the previous case's
    // damage.
    publish(images);
    if (c.spoil) c.spoil(dir_.path(), entries_);
    const auto one = checkCatalog(context_, sharedHttpClients(), source_, noScan, 1);
    if (c.prefix == nullptr) {
      ASSERT_THAT(one, IsOk());
      EXPECT_EQ(*one, catalogJSON(catalog{1, entries_}) + "\n");
    } else {
      ASSERT_FALSE(one.has_value());
      EXPECT_TRUE(one.error().message().starts_with(c.prefix)) << one.error().message();
    }
    // 16 exceeds the twelve images, covering more workers than work.
    for (const std::size_t workers : {2u, 4u, 8u, 16u}) {
      SCOPED_TRACE(std::to_string(workers) + " workers");
      const auto several = checkCatalog(context_, sharedHttpClients(), source_, noScan, workers);
      ASSERT_EQ(several.has_value(), one.has_value());
      if (one) {
        EXPECT_EQ(*several, *one);
      } else {
        EXPECT_EQ(several.error().message(), one.error().message());
      }
    }
  }
}

TEST(OfflineCheckApi, LooksForTheDeviceBeforeAnyRequest) {
  FirmwareApiService api;
  // A loopback address with port 1, where no server is expected: a request sent before the scan
  // would not end in errNoDevice.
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
