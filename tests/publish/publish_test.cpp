/*
 * Tests the signed publication from end to end: buildRelease turns a folder of images, or a JSON
 * list of sensor images, into a folder with catalog.json and images named by their digests, and
 * verifyBundle checks such a folder. The fixture keeps the scratch folder, the key pair and the
 * validity period that the build helper and the tests share. Table tests replace the scratch
 * folder for each case, because a build refuses an output that already exists. Refusals are
 * checked by comparing tree snapshots from before and after the call. The worker tests at the end
 * repeat builds and verifications with several worker counts.
 */
#include "publish/publish.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/files.h"
#include "base/json_read.h"
#include "base/read.h"
#include "support/access_list.h"
#include "support/firmware.h"
#include "support/fixtures.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;
using test::HasMessage;
using test::IsOk;

// Returns the bytes themselves, up to 16 MiB (1 << 24). A failed read gives the marker text, which
// then fails the caller's comparison rather than stopping the test.
std::string readAll(const fs::path& path) {
  auto bytes = readSmallFile(path, 1 << 24);
  return bytes ? *bytes : std::string("<unreadable>");
}

// Whole seconds, as the command makes them; verifyBundle checks against the real clock.
TimePoint wholeSecondsNow() { return std::chrono::floor<std::chrono::seconds>(nowUtc()); }

// Paths are worked out from scratch_ at each call, so after a test replaces scratch_, src(), out()
// and put() refer to the new folder. A path saved before that still points to the old one.
class PublishTest : public ::testing::Test {
 protected:
  fs::path src() const { return pathFromUtf8(scratch_->folder("src")); }
  fs::path out() const { return scratch_->path() / "pub"; }
  void put(const std::string& name, std::string_view bytes) const {
    test::writeFile(src() / pathFromUtf8(name), bytes);
  }
  // Signs with the fixture's key and its current issued and expires, always into out(). For
  // "orvell-qs" the source is the JSON list; for the other families it is the folder of images.
  // Tests that need another output path or a worker count call buildRelease directly.
  Status build(std::string_view family, const fs::path& source,
               std::string_view channel = "test") const {
    return buildRelease(family, channel, source, out(), key_.privateKey, issued, expires);
  }
  // Reads the catalog back through verifyCatalog, so a bad signature, family or channel fails the
  // test here. Time is fixed at issued and the channel at "test". The checks are EXPECTs, which
  // don't stop the caller: after a failure it gets a default catalog.
  signedCatalog published(std::string_view family) const {
    auto envelope = readSmallFile(out() / "catalog.json", signedCatalogLimit);
    EXPECT_TRUE(envelope.has_value());
    auto c = verifyCatalog(envelope.value_or(""), key_.publicKey, family, "test", issued);
    EXPECT_THAT(c, IsOk());
    return c.value_or(signedCatalog{});
  }

  TimePoint issued = wholeSecondsNow();
  // Members are initialised in the order they are declared, so issued has to stay above expires.
  // The period is 720 hours, or 30 days.
  TimePoint expires = issued + std::chrono::hours(24 * 30);
  std::unique_ptr<test::ScratchDir> scratch_ = std::make_unique<test::ScratchDir>();
  Ed25519KeyPair key_ = test::testKey();
};

TEST_F(PublishTest, GatewayFolderBecomesSignedCatalogAndDigestNamedImages) {
  const std::string gw = test::makeImage(0x0801, 0x1023);
  const std::string gw2 = test::makeImage(0x0802, 0x1001);
  put("FW.BIN", gw);  // upper-case extension is collected too
  put("b.bin", gw2);
  put("notes.txt", "not an image");
  fs::create_directory(src() / "sub.bin");  // a folder named like an image is skipped
  ASSERT_THAT(build("gateways", src()), IsOk());

  const signedCatalog c = published("gateways");
  // Must be an ASSERT: the lines below dereference releases.
  ASSERT_TRUE(c.releases.has_value());
  ASSERT_EQ(c.releases->size(), 2u);
  // Byte order of the source names: "FW.BIN" before "b.bin".
  EXPECT_EQ((*c.releases)[0].pid, "0801");
  EXPECT_EQ((*c.releases)[1].pid, "0802");
  // A published image is named after its own digest, so the key is the value plus ".bin".
  // Comparing the whole map also shows that notes.txt, sub.bin and the source names didn't reach
  // the output.
  std::map<std::string, std::string> expected{
      {"catalog.json", sha256Hex(readAll(out() / "catalog.json"))}};
  for (const std::string* image : {&gw, &gw2}) {
    expected[sha256Hex(*image) + ".bin"] = sha256Hex(*image);
  }
  EXPECT_EQ(test::treeSnapshot(out()), expected);
  EXPECT_EQ((*c.releases)[0].file, sha256Hex(gw) + ".bin");
  EXPECT_EQ(c.expiresAt, utc(expires));
  // The envelope is compact and has no trailing newline.
  const std::string envelope = readAll(out() / "catalog.json");
  EXPECT_NE(envelope.back(), '\n');
  EXPECT_EQ(envelope.find(' '), std::string::npos);
  // Nothing but the publication folder is left beside it.
  for (const auto& [name, bytes] : test::treeSnapshot(scratch_->path())) {
    // rfind with position 0 can only match at the start of the name, so this is a "does not start
    // with" check.
    EXPECT_NE(name.rfind(".release", 0), 0u) << name;
  }
  EXPECT_THAT(verifyBundle(out(), "gateways", "test", key_.publicKey), IsOk());
}

TEST_F(PublishTest, ArcFamilyTakesArcImages) {
  put("arc.bin", test::makeImage(0x0401, 0x2000));
  ASSERT_THAT(build("orvell-arc-m", src()), IsOk());
  EXPECT_EQ(published("orvell-arc-m").releases->at(0).pid, "0401");
  EXPECT_THAT(verifyBundle(out(), "orvell-arc-m", "test", key_.publicKey), IsOk());
}

TEST_F(PublishTest, PublicationFolderIsOwnerOnly) {
  if (fs::path::preferred_separator != '/') {
    GTEST_SKIP() << "POSIX modes; Windows uses an owner-only DACL instead";
  }
  put("gw.bin", test::makeImage(0x0801, 0x1023));
  ASSERT_THAT(build("gateways", src()), IsOk());
  // The folder must be exactly 0700 and the files in it 0600; an extra group or other bit fails
  // the comparison.
  EXPECT_EQ(fs::status(out()).permissions(), fs::perms::owner_all);
  for (const auto& item : fs::directory_iterator(out())) {
    SCOPED_TRACE(pathToUtf8(item.path()));
    EXPECT_EQ(item.status().permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST_F(PublishTest, PublicationFolderGrantsOnlyItsOwner) {
  // The platform is tested at run time, so both permission tests compile everywhere and one of
  // them is skipped.
  if (fs::path::preferred_separator == '/') {
    GTEST_SKIP() << "Windows access lists; POSIX modes are checked by PublicationFolderIsOwnerOnly";
  }
  put("gw.bin", test::makeImage(0x0801, 0x1023));
  ASSERT_THAT(build("gateways", src()), IsOk());
  // The matcher's argument is true for the folder itself and false for the files in it.
  EXPECT_THAT(test::readAccessList(out()), test::IsOwnerOnly(true));
  for (const auto& item : fs::directory_iterator(out())) {
    SCOPED_TRACE(pathToUtf8(item.path()));
    EXPECT_THAT(test::readAccessList(item.path()), test::IsOwnerOnly(false));
  }
}

TEST_F(PublishTest, TrailingSeparatorsOfTheOutputAreIgnored) {
  struct Case {
    const char* name;
    std::string suffix;
  };
  const Case cases[] = {
      {"one slash", "/"},
      {"two slashes", "//"},
      {"the system's own separator (a backslash on Windows)",
       std::string(1, static_cast<char>(fs::path::preferred_separator))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_ = std::make_unique<test::ScratchDir>();
    put("gw.bin", test::makeImage(0x0801, 0x1023));
    // The suffix is added to the text of the path. In std::filesystem "pub/" has an empty filename
    // and its parent is "pub", so a temporary folder placed by parent_path() of the typed path
    // would land inside the output instead of beside it.
    const fs::path typed = pathFromUtf8(pathToUtf8(out()) + c.suffix);
    ASSERT_THAT(buildRelease("gateways", "test", src(), typed, key_.privateKey, issued, expires),
                IsOk());
    EXPECT_THAT(verifyBundle(out(), "gateways", "test", key_.publicKey), IsOk());
    // The temporary folder was made beside the output and became it: nothing else is left.
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(scratch_->path())) {
      names.push_back(pathToUtf8(item.path().filename()));
    }
    // directory_iterator gives no fixed order, and ElementsAre compares in order.
    std::sort(names.begin(), names.end());
    EXPECT_THAT(names, ::testing::ElementsAre("pub", "src"));
  }
}

// The output was free when the build looked, then something appeared there before the finished
// folder was moved into place: it is left alone and the build reports what the first check would.
TEST_F(PublishTest, WhatAppearsAtTheOutputBeforeTheFinalMoveIsLeftAlone) {
  struct Case {
    const char* name;
    std::function<void()> appear;
  };
  // The lambdas call out() when they run, not when the table is built, so they act on the scratch
  // folder made for their own case.
  const Case cases[] = {
      {"an empty folder, which a plain rename would replace", [&] { fs::create_directory(out()); }},
      {"a folder with a file",
       [&] {
         fs::create_directory(out());
         test::writeFile(out() / "catalog.json", "someone else's");
       }},
      {"a file", [&] { test::writeFile(out(), "someone else's"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_ = std::make_unique<test::ScratchDir>();
    // Stands in for a finished build, beside the output. Calling movePublicationIntoPlace directly
    // puts the late arrival between the two steps without depending on timing.
    const fs::path prepared = scratch_->path() / ".release-0123456789abcdef";
    fs::create_directory(prepared);
    test::writeFile(prepared / "catalog.json", "finished catalog");
    c.appear();
    const auto before = test::treeSnapshot(scratch_->path());
    EXPECT_THAT(movePublicationIntoPlace(prepared, out()),
                HasMessage("Папка публикации уже существует"));
    // The snapshot includes the prepared folder, so a refused move must leave that in place as
    // well as whatever appeared at the output.
    EXPECT_EQ(test::treeSnapshot(scratch_->path()), before);
  }
}

// Every refused build leaves the scratch folder as it was: no output, no ".release-" folder.
TEST_F(PublishTest, RefusedBuildsChangeNothing) {
  const std::string gw = test::makeImage(0x0801, 0x1023);
  // The first 1000 bytes of a good image, which is where the "1000 байт" in the expected message
  // comes from.
  std::string wrongSize = gw.substr(0, 1000);
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* family;
    const char* channel;
    std::string message;
  };
  // The two size cases take different paths. 1000 bytes is read and then refused as a wrong image
  // size, with the file's name; 442369 is one byte more than a gateway image's 442368 and is
  // refused as over the limit.
  const Case cases[] = {
      {"output folder exists",
       [&] {
         put("gw.bin", gw);
         fs::create_directory(out());
       },
       "gateways", "test", "Папка публикации уже существует"},
      {"output is a plain file",
       [&] {
         put("gw.bin", gw);
         test::writeFile(out(), "x");
       },
       "gateways", "test", "Папка публикации уже существует"},
      {"ARC image in a gateways build",
       [&] {
         // The first image suits the family, so one foreign image is enough to refuse the whole
         // build.
         put("a.bin", gw);
         put("b.bin", test::makeImage(0x0401, 0x2000));
       },
       "gateways", "test", "BIN PID 0401 принадлежит другому семейству"},
      {"gateway image in an ARC build", [&] { put("gw.bin", gw); }, "orvell-arc-m", "test",
       "BIN PID 0801 принадлежит другому семейству"},
      {"two images of one PID, different versions",
       [&] {
         put("a.bin", gw);
         put("b.bin", test::makeImage(0x0801, 0x1030));
       },
       "gateways", "test", "Для PID 0801 выберите один BIN и повторите сборку каталога"},
      {"leading space in a name", [&] { put(" gw.bin", gw); }, "gateways", "test",
       "Некорректное имя BIN ( gw.bin)"},
      {"wrong-size image", [&] { put("short.bin", wrongSize); }, "gateways", "test",
       "short.bin (Неверный размер BIN для прибора КЕЛВРА (1000 байт))"},
      {"image over the size limit", [&] { put("big.bin", std::string(442369, 'x')); }, "gateways",
       "test", "Файл превышает допустимый размер"},
      {"folder without images", [&] { put("readme.txt", "x"); }, "gateways", "test",
       "В папке нет BIN-файлов для каталога"},
      {"unknown family", [&] { put("gw.bin", gw); }, "sensors", "test",
       "Укажите -family gateways, orvell-arc-m или orvell-qs и -channel test или production"},
      {"unknown channel", [&] { put("gw.bin", gw); }, "gateways", "beta",
       "Укажите -family gateways, orvell-arc-m или orvell-qs и -channel test или production"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_ = std::make_unique<test::ScratchDir>();
    c.prepare();
    // Taken after prepare(), so whatever the case itself put at the output is part of the state
    // that must survive.
    const auto before = test::treeSnapshot(scratch_->path());
    EXPECT_THAT(build(c.family, src(), c.channel), HasMessage(c.message));
    EXPECT_EQ(test::treeSnapshot(scratch_->path()), before);
  }
}

TEST_F(PublishTest, SensorListBecomesSignedCatalog) {
  put("t1.bin", "sensor image one");
  put("list.json", R"([{"model":"Orvell-QS-T1","hardware_revision":"B2","version":"1.2.3",)"
                   R"("file":"t1.bin"}])");
  ASSERT_THAT(build("orvell-qs", src() / "list.json"), IsOk());
  const signedCatalog c = published("orvell-qs");
  ASSERT_EQ(c.releases->size(), 1u);
  const release& e = c.releases->front();
  EXPECT_EQ(e.model, "Orvell-QS-T1");
  EXPECT_EQ(e.hardwareRevision, "B2");
  EXPECT_EQ(e.version, "1.2.3");
  // "sensor image one" is 16 bytes long.
  EXPECT_EQ(e.size, 16);
  EXPECT_EQ(e.file, sha256Hex("sensor image one") + ".bin");
  // Sensor entries are told apart by model and hardware revision; the PID and CRC of gateway
  // entries stay empty.
  EXPECT_TRUE(e.pid.empty() && e.crc.empty());
  EXPECT_EQ(readAll(out() / pathFromUtf8(e.file)), "sensor image one");
  EXPECT_THAT(verifyBundle(out(), "orvell-qs", "test", key_.publicKey), IsOk());
}

TEST_F(PublishTest, EmptySensorListGivesCatalogWithoutEntries) {
  // An empty list is accepted, spaces included, unlike a folder without images, which is refused.
  // The releases must then be present but empty, not absent.
  put("list.json", " [ ] ");
  ASSERT_THAT(build("orvell-qs", src() / "list.json"), IsOk());
  const signedCatalog c = published("orvell-qs");
  ASSERT_TRUE(c.releases.has_value());
  EXPECT_TRUE(c.releases->empty());
  EXPECT_EQ(test::treeSnapshot(out()).size(), 1u);  // catalog.json alone
}

TEST_F(PublishTest, RefusedSensorBuildsChangeNothing) {
  const std::string item =
      R"({"model":"Orvell-QS-T1","hardware_revision":"B2","version":"1.2.3","file":"t1.bin"})";
  struct Case {
    const char* name;
    std::string list;
    std::string message;
  };
  // Each list breaks one rule. t1.txt doesn't exist in the folder, yet the message is about its
  // name, so the name is checked before the file is looked for. The last list has a valid first
  // entry, which shows that entry numbers in the message start at 1.
  const Case cases[] = {
      {"object instead of a list", item, "Укажите массив утверждённых образов Orvell-QS"},
      {"null instead of a list", "null", "Укажите массив утверждённых образов Orvell-QS"},
      {"not JSON at all", "[", "Укажите массив утверждённых образов Orvell-QS"},
      {"gateway image in the list",
       R"([{"model":"Orvell-QS-T1","hardware_revision":"B2","version":"1","file":"gw.bin"}])",
       "gw.bin: BIN шлюза в списке Orvell-QS"},
      {"file name that is not a BIN name",
       R"([{"model":"Orvell-QS-T1","hardware_revision":"B2","version":"1","file":"t1.txt"}])",
       "Укажите имя файла BIN для Orvell-QS-T1"},
      {"file that is a folder",
       R"([{"model":"Orvell-QS-T1","hardware_revision":"B2","version":"1","file":"dir.bin"}])",
       "Укажите обычный BIN-файл для Orvell-QS-T1"},
      // The model is only checked when the catalog is signed, with the entry's number.
      {"model breaking the pattern, second entry",
       "[" + item +
           R"(,{"model":"QS-T2","hardware_revision":"B2","version":"1.2.3","file":"t1.bin"}])",
       "Некорректная или повторная запись подписанного каталога № 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_ = std::make_unique<test::ScratchDir>();
    put("t1.bin", "sensor image one");
    // gw.bin and dir.bin are there in each case, so only list.json differs between them.
    put("gw.bin", test::makeImage(0x0801, 0x1023));
    fs::create_directory(src() / "dir.bin");
    put("list.json", c.list);
    const auto before = test::treeSnapshot(scratch_->path());
    EXPECT_THAT(build("orvell-qs", src() / "list.json"), HasMessage(c.message));
    EXPECT_EQ(test::treeSnapshot(scratch_->path()), before);
  }
}

// verifyBundle on a good publication folder spoiled in one way each; it changes nothing.
TEST_F(PublishTest, VerifyRefusesSpoiledFolders) {
  const std::string gw = test::makeImage(0x0801, 0x1023);
  const std::string gwName = sha256Hex(gw) + ".bin";
  struct Case {
    const char* name;
    std::function<void(const fs::path& pub)> spoil;
    const char* family;
    const char* channel;
    bool expired;
    std::string message;
  };
  // For the cases where the arguments or the dates are wrong and the folder itself stays good.
  const auto nothing = [](const fs::path&) {};
  const Case cases[] = {
      {"extra file", [](const fs::path& pub) { test::writeFile(pub / "zz.txt", "x"); }, "gateways",
       "test", false, "Лишний файл в папке публикации: zz.txt"},
      {"sub-folder", [](const fs::path& pub) { fs::create_directory(pub / "images"); }, "gateways",
       "test", false, "Лишний файл в папке публикации: images"},
      {"image replaced by another of the same PID",
       [&](const fs::path& pub) {
         fs::remove(pub / gwName);
         // The replacement is a valid image with the same PID but version 1.30 instead of 1.23, so
         // it passes the image's own checks and only the comparison with the catalog can refuse
         // it.
         test::writeFile(pub / gwName, test::makeImage(0x0801, 0x1030));
       },
       "gateways", "test", false, "PID 0801: BIN не совпадает с данными каталога"},
      {"wrong family", nothing, "orvell-arc-m", "test", false,
       "Каталог предназначен для другого семейства приборов или канала"},
      {"wrong channel", nothing, "gateways", "production", false,
       "Каталог предназначен для другого семейства приборов или канала"},
      {"expired catalog", nothing, "gateways", "test", true, "Срок действия каталога истёк"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_ = std::make_unique<test::ScratchDir>();
    put("gw.bin", gw);
    if (c.expired) {
      // The catalog is valid for 24 hours from 48 hours ago, so it ran out a day ago. The build
      // still has to succeed: only verification holds the expiry against the real clock.
      issued = wholeSecondsNow() - std::chrono::hours(48);
      expires = issued + std::chrono::hours(24);
    } else {
      // issued and expires outlive a case, so they are set again here; otherwise a case placed
      // after the expired one would inherit its dates.
      issued = wholeSecondsNow();
      expires = issued + std::chrono::hours(24);
    }
    ASSERT_THAT(build("gateways", src()), IsOk());
    c.spoil(out());
    const auto before = test::treeSnapshot(scratch_->path());
    EXPECT_THAT(verifyBundle(out(), c.family, c.channel, key_.publicKey), HasMessage(c.message));
    EXPECT_EQ(test::treeSnapshot(scratch_->path()), before);
  }
}

TEST_F(PublishTest, VerifyRefusesChangedSensorImage) {
  put("t1.bin", "sensor image one");
  put("list.json", R"([{"model":"Orvell-QS-T1","hardware_revision":"B2","version":"1.2.3",)"
                   R"("file":"t1.bin"}])");
  ASSERT_THAT(build("orvell-qs", src() / "list.json"), IsOk());
  const fs::path image = out() / pathFromUtf8(sha256Hex("sensor image one") + ".bin");
  fs::remove(image);
  // With equal length and the old name kept, neither the size nor the file name gives the change
  // away; only the digest of the bytes does.
  test::writeFile(image, "sensor image 1ne");  // same length, other bytes
  EXPECT_THAT(verifyBundle(out(), "orvell-qs", "test", key_.publicKey),
              HasMessage("BIN для Orvell-QS-T1 не совпадает с подписанным каталогом"));
}

// Images are read and hashed several at once: every worker count must leave the same files and
// give the message one worker gives, whichever file's check ends first.
class PublishWorkers : public PublishTest {
 protected:
  static std::string corrupt(std::string image) {
    image[image.size() / 2] ^= 0x5A;  // found only after the whole file is read and summed
    return image;
  }
  static std::string name(int i) { return (i < 10 ? "0" : "") + std::to_string(i) + ".bin"; }
  // Item i has model Orvell-QS-T<i> and file name(i), so item 1 is Orvell-QS-T1 in 01.bin. A comma
  // goes before each item but the first, and zero items give "[]". Names go in unescaped, which
  // works because they hold only digits and ".bin".
  static std::string sensorList(int items) {
    std::string list = "[";
    for (int i = 0; i < items; ++i) {
      list += std::string(i == 0 ? "" : ",") + R"({"model":"Orvell-QS-T)" + std::to_string(i) +
              R"(","hardware_revision":"B2","version":"1.2.3","file":")" + name(i) + R"("})";
    }
    return list + "]";
  }
  // What one worker gives, then the same from several.
  void expectSameOnSeveralWorkers(const std::function<void()>& prepare,
                                  const std::function<Status(std::size_t workers)>& run,
                                  const char* prefix) {
    // Filled in the round with one worker, so 1 has to stay first in the list below. The fixture's
    // key and dates don't change between rounds, so the signed catalogs can be compared byte for
    // byte; taking a new issued time in each round would make them differ.
    std::map<std::string, std::string> tree;
    std::string message;
    for (const std::size_t workers : {1u, 2u, 4u, 8u, 16u}) {
      SCOPED_TRACE(std::to_string(workers) + " workers");
      scratch_ = std::make_unique<test::ScratchDir>();
      // Runs after the new scratch folder is in place, so prepare and run have to get their paths
      // from src() and out() when called. A failed ASSERT inside prepare returns only from
      // prepare, not from this function.
      prepare();
      const Status done = run(workers);
      std::string got;
      if (prefix == nullptr) {
        EXPECT_THAT(done, IsOk());
      } else {
        // Leaves only this helper; the calling test goes on with its next case.
        ASSERT_FALSE(done.has_value());
        got = done.error().message();
        EXPECT_TRUE(got.starts_with(prefix)) << got;
      }
      if (workers == 1) {
        tree = test::treeSnapshot(scratch_->path());
        message = got;
      }
      // In the first round this compares the tree with a second snapshot of itself. For a failed
      // run the tree must match too, so leftovers from a slower worker would show up.
      EXPECT_EQ(test::treeSnapshot(scratch_->path()), tree);
      EXPECT_EQ(got, message);
    }
  }
};

TEST_F(PublishWorkers, BuildsSameOnOneWorkerAsOnSeveral) {
  struct Case {
    const char* name;
    const char* family;
    std::map<int, std::string> replaced;  // image number -> bytes
    const char* prefix;                   // of the message; nullptr: success
  };
  const std::string sensor = "sensor image";
  // In the sensor success case item 3 gets "sensor image 1", the bytes item 1 already has, so 12
  // items come to 11 distinct images. In the last case the empty string for item 3 means its file
  // isn't written, though the list still names it.
  const Case cases[] = {
      {"gateway images that all pass", "gateways", {}, nullptr},
      {"a corrupt gateway image before a short one, which fails faster",
       "gateways",
       {{4, corrupt(test::makeImage(0x0805, 0x1023))}, {5, std::string(12, '\0')}},
       "04.bin (CRC прошивки не совпадает"},
      {"a repeated PID before a corrupt image",
       "gateways",
       {{6, test::makeImage(0x0803, 0x1024)}, {7, corrupt(test::makeImage(0x0808, 0x1023))}},
       "Для PID 0803 выберите один BIN"},
      // Two items with the same bytes share one stored file.
      {"sensor images that all pass", "orvell-qs", {{3, sensor + " 1"}}, nullptr},
      {"a gateway image in the sensor list before a missing one, which fails faster",
       "orvell-qs",
       {{2, test::makeImage(0x0801, 0x1023)}, {3, ""}},
       "02.bin: BIN шлюза в списке Orvell-QS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // string_view compares the text; == on two const char* would compare addresses.
    const bool sensors = std::string_view(c.family) == "orvell-qs";
    const auto prepare = [&] {
      for (int i = 0; i < 12; ++i) {
        const auto found = c.replaced.find(i);
        if (found != c.replaced.end() && found->second.empty()) continue;  // missing
        // A replacement wins; otherwise the file gets a sensor text or a gateway image whose PID
        // is 0x0801 + i, so the twelve PIDs run from 0801 to 080C without a repeat.
        put(name(i), found != c.replaced.end() ? found->second
                     : sensors                 ? sensor + " " + std::to_string(i)
                                               : test::makeImage(0x0801 + i, 0x1023));
      }
      if (sensors) put("list.json", sensorList(12));
    };
    const auto run = [&](std::size_t workers) {
      return buildRelease(c.family, "test", sensors ? src() / "list.json" : src(), out(),
                          key_.privateKey, issued, expires, workers);
    };
    expectSameOnSeveralWorkers(prepare, run, c.prefix);
  }
}

TEST_F(PublishWorkers, VerifiesSameOnOneWorkerAsOnSeveral) {
  struct Case {
    const char* name;
    const char* family;
    std::map<int, std::string> replaced;  // entry number -> bytes; empty: the file is removed
    const char* prefix;
  };
  // Entry numbers count from 0 in catalog order, which follows the source names or the list, so
  // entry 4 is 04.bin with PID 0805. The corrupt image is reported by its CRC, not as a mismatch
  // with the catalog, so the image's own check comes first. "sensor image X" is as long as the
  // "sensor image 1" it replaces.
  const Case cases[] = {
      {"gateway folder that passes", "gateways", {}, nullptr},
      {"a corrupt gateway image before a missing one, which fails faster",
       "gateways",
       {{4, corrupt(test::makeImage(0x0805, 0x1023))}, {5, ""}},
       "PID 0805: CRC прошивки не совпадает"},
      {"a changed sensor image before a missing one",
       "orvell-qs",
       {{1, "sensor image X"}, {2, ""}},
       "BIN для Orvell-QS-T1 не совпадает с подписанным каталогом"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool sensors = std::string_view(c.family) == "orvell-qs";
    const auto prepare = [&] {
      for (int i = 0; i < 12; ++i) {
        put(name(i),
            sensors ? "sensor image " + std::to_string(i) : test::makeImage(0x0801 + i, 0x1023));
      }
      if (sensors) put("list.json", sensorList(12));
      // The build uses its default worker count in each round; only the verification below varies
      // it.
      ASSERT_THAT(build(c.family, sensors ? src() / "list.json" : src()), IsOk());
      // this-> is needed because the new variable already hides the member function of the same
      // name in its own initialiser.
      const signedCatalog published = this->published(c.family);
      for (const auto& [entry, bytes] : c.replaced) {
        // Published files are named by digest, so the catalog is the way from an entry number to
        // its file.
        const fs::path file = out() / pathFromUtf8(published.releases->at(entry).file);
        if (bytes.empty()) {
          fs::remove(file);
        } else {
          test::writeFile(file, bytes);
        }
      }
    };
    const auto run = [&](std::size_t workers) {
      return verifyBundle(out(), c.family, "test", key_.publicKey, workers);
    };
    expectSameOnSeveralWorkers(prepare, run, c.prefix);
  }
}

}  // namespace
}  // namespace kelvra
