/*
 * Checks that indexBINs writes catalog.json beside the firmware images it describes, and that a
 * failed run leaves the folder as it was. Each test fills a scratch folder, runs the indexer on
 * it, then compares a map of file names to digests, so an added, lost or changed file shows up in
 * one comparison. The success test also compares the catalog's exact text. The worker test repeats
 * the same folders with different worker counts and holds the results against the run with one
 * worker, which therefore has to come first.
 */
#include "publish/index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "base/crypto.h"
#include "base/files.h"
#include "base/read.h"
#include "firmware/image.h"
#include "support/firmware.h"
#include "support/fixtures.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;
using test::HasMessage;
using test::IsOk;

// Maps each name directly inside dir to the digest of its bytes. An entry that can't be read
// within 1 MiB, the limit of 1 << 20, gets a marker instead, so it still counts in size() and in
// comparisons.
std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::directory_iterator(dir)) {
    auto bytes = readSmallFile(item.path(), 1 << 20);
    files[pathToUtf8(item.path().filename())] = bytes ? sha256Hex(*bytes) : "<unreadable>";
  }
  return files;
}

TEST(IndexBINs, WritesIndentedCatalogOfGatewayAndArcImagesUnderTheirOwnNames) {
  test::ScratchDir dir;
  const std::string gw = test::makeImage(0x0801, 0x1023);
  const std::string arc = test::makeImage(0x0401, 0x2000);
  test::writeFile(dir.path() / "r&d.bin", gw);  // "&" must come out escaped
  test::writeFile(dir.path() / "ARC.BIN", arc);
  ASSERT_THAT(indexBINs(dir.path()), IsOk());

  // The dereferences rely on the ASSERT above: both images have just passed indexing. Digest and
  // CRC come from inspectBIN, while PID, version and size are literals: 0x1023 must read as "1.23"
  // and 0x2000 as "2.00".
  const release a = *inspectBIN(arc);
  const release g = *inspectBIN(gw);
  const std::string expected = R"({
  "schema": 1,
  "releases": [
    {
      "pid": "0401",
      "version": "2.00",
      "file": "ARC.BIN",
      "size": 237568,
      "sha256": ")" + a.sha256 +
                               R"(",
      "crc32": ")" + a.crc + R"("
    },
    {
      "pid": "0801",
      "version": "1.23",
      "file": "r\u0026d.bin",
      "size": 442368,
      "sha256": ")" + g.sha256 +
                               R"(",
      "crc32": ")" + g.crc + R"("
    }
  ]
}
)";
  const auto files = contents(dir.path());
  EXPECT_EQ(files.size(), 3u);  // the two images and catalog.json, no temporary file
  ASSERT_TRUE(files.contains("catalog.json"));
  EXPECT_EQ(readSmallFile(dir.path() / "catalog.json", 1 << 20).value_or(""), expected);

  // Indexing again replaces the catalog (which is not an image) with the same text.
  ASSERT_THAT(indexBINs(dir.path()), IsOk());
  // The map holds the digest of catalog.json too, so equality also means the catalog's bytes are
  // unchanged.
  EXPECT_EQ(contents(dir.path()), files);
}

TEST(IndexBINs, FailedIndexKeepsPreviousCatalog) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> images;
    std::string message;
  };
  // The first case differs only in version (1.23 and 1.24), so the PID alone makes the clash. In
  // the second, catalog.json is in the folder as well, and must not count as an image.
  const Case cases[] = {
      {"two images of one PID",
       {{"a.bin", test::makeImage(0x0801, 0x1023)}, {"b.bin", test::makeImage(0x0801, 0x1024)}},
       "Для PID 0801 выберите один BIN и повторите сборку каталога"},
      {"no images left", {{"notes.txt", "x"}}, "В папке нет BIN-файлов для каталога"},
      {"broken image",
       {{"a.bin", std::string(12, '\0')}},
       "a.bin (Неверный размер BIN для прибора КЕЛВРА (12 байт))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    test::writeFile(dir.path() / "catalog.json", "previous catalog\n");
    for (const auto& [name, bytes] : c.images) test::writeFile(dir.path() / name, bytes);
    const auto before = contents(dir.path());
    EXPECT_THAT(indexBINs(dir.path()), HasMessage(c.message));
    EXPECT_EQ(contents(dir.path()), before);
  }
}

// Images are read several at once: every worker count must leave the folder and give the
// message that one worker does, whichever file's check ends first.
TEST(IndexBINsWorkers, SameCatalogAndMessageOnOneWorkerAsOnSeveral) {
  // Padding to two digits makes name order match number order; without it "10.bin" would sort
  // before "2.bin" and a different file could be the first to fail.
  const auto name = [](int i) { return (i < 10 ? "0" : "") + std::to_string(i) + ".bin"; };
  const auto corrupt = [](std::string image) {
    image[image.size() / 2] ^= 0x5A;  // found only after the whole file is read and summed
    return image;
  };
  struct Case {
    const char* name;
    std::map<int, std::string> replaced;  // image number -> bytes
    const char* prefix;                   // of the message; nullptr: success
  };
  // Image i normally has PID 0x0801 + i. Thus 0x0805 is image 4's own PID and only its bytes are
  // bad, while 0x0803 in image 6 repeats the PID of 02.bin. In the last two cases the
  // lower-numbered problem must be the one reported.
  const Case cases[] = {
      {"every image passes", {}, nullptr},
      {"a broken image early", {{1, std::string(12, '\0')}}, "01.bin (Неверный размер BIN"},
      {"a corrupt image before a short one, which fails faster",
       {{4, corrupt(test::makeImage(0x0805, 0x1023))}, {5, std::string(12, '\0')}},
       "04.bin (CRC прошивки не совпадает"},
      {"a repeated PID before a corrupt image",
       {{6, test::makeImage(0x0803, 0x1024)}, {7, corrupt(test::makeImage(0x0808, 0x1023))}},
       "Для PID 0803 выберите один BIN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::size_t, std::map<std::string, std::string>> after;
    std::map<std::size_t, std::string> messages;
    for (const std::size_t workers : {1u, 2u, 4u, 8u, 16u}) {
      SCOPED_TRACE(std::to_string(workers) + " workers");
      test::ScratchDir dir;
      for (int i = 0; i < 12; ++i) {
        const auto found = c.replaced.find(i);
        test::writeFile(dir.path() / name(i), found != c.replaced.end()
                                                  ? found->second
                                                  : test::makeImage(0x0801 + i, 0x1023));
      }
      const Status indexed = indexBINs(dir.path(), workers);
      if (c.prefix == nullptr) {
        EXPECT_THAT(indexed, IsOk());
      } else {
        // Stops the test here, since error() may only be read when there is no value.
        ASSERT_FALSE(indexed.has_value());
        EXPECT_TRUE(indexed.error().message().starts_with(c.prefix)) << indexed.error().message();
        messages[workers] = indexed.error().message();
      }
      after[workers] = test::treeSnapshot(dir.path());
      EXPECT_EQ(after[workers], after[1]);
      // On success neither side was assigned, so operator[] creates two empty strings and they
      // match. On failure this compares the whole message, beyond the prefix checked above.
      EXPECT_EQ(messages[workers], messages[1]);
    }
  }
}

// The index replaces catalog.json, a file; a folder of that name is never replaced, even empty.
TEST(IndexBINs, FolderAtTheCatalogsNameIsLeftAlone) {
  test::ScratchDir dir;
  // A good image is needed so that the run isn't refused merely for having nothing to index.
  test::writeFile(dir.path() / "gw.bin", test::makeImage(0x0801, 0x1023));
  fs::create_directory(dir.path() / "catalog.json");
  const auto before = test::treeSnapshot(dir.path());
  EXPECT_FALSE(indexBINs(dir.path()).has_value());
  EXPECT_EQ(test::treeSnapshot(dir.path()), before);  // no temporary file left either
}

}  // namespace
}  // namespace kelvra
