/*
 * Tests firmware kits, folders of signed catalogs and images that are used without a server.
 * findKit only locates the catalogs; the caller then adds the public key and channel, verifyKit
 * judges the whole kit, and sourceForDevice picks the family's catalog for loadCatalog and loadBIN
 * to read. The fixture writes real signed kits into a scratch folder, and the tests alter a key,
 * channel, expiry, family or set of images to see which step reacts.
 */
#include "firmware/kit.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "support/firmware.h"
#include "support/fixtures.h"

namespace kelvra {
namespace {

using test::HasMessage;
using test::IsOk;

// One top-level payload or signature key, in any letter case, is enough, whatever its value.
// Nested keys do not count, as the array case shows.
TEST(IsSignedEnvelope, TheShapeDecidesNotTheName) {
  struct Case {
    const char* name;
    const char* bytes;
    bool signedOne;
  } cases[] = {
      {"an envelope", R"({"payload":"e30=","signature":"AA=="})", true},
      {"keys in other letter case, as the strict reader matches them", R"({"Payload":"x"})", true},
      {"a signature alone is still meant as signed", R"({"signature":""})", true},
      {"an envelope with a stray key is refused as signed, never read as unsigned",
       R"({"schema":1,"releases":[],"payload":""})", true},
      {"an unsigned catalog", R"({"schema":1,"releases":[]})", false},
      {"not JSON", "payload", false},
      {"an array holding an envelope", R"([{"payload":"","signature":""}])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isSignedEnvelope(c.bytes), c.signedOne);
  }
}

class KitTest : public ::testing::Test {
 protected:
  // Members are initialised in the order of their declaration, and each entry is computed from its
  // image, so the images must stay declared before the entries.
  KitTest()
      : gatewayImage_(test::makeImage(0x0801, 0x1024)),
        arcImage_(test::makeImage(0x0401, 0x2050)),
        gateway_(test::entryFor(gatewayImage_)),
        arc_(test::entryFor(arcImage_)) {}

  // A family folder of the kit: its catalog signed with `key` and the images it holds.
  void family(const std::filesystem::path& folder, std::string_view familyId,
              const std::vector<release>& entries, const std::vector<std::string>& images,
              const Ed25519KeyPair& key, const char* channel = "test",
              const char* expiresAt = "2099-01-01T00:00:00Z") {
    signedCatalog c = test::gatewayCatalog(entries, expiresAt);
    c.family = std::string(familyId);
    c.channel = channel;
    // The signing time lies before the earliest expiry used here, in 2020, so a catalog that has
    // expired by now was still signed while it was valid.
    auto envelope = signCatalog(c, key.privateKey, test::at("2019-01-01T00:00:00Z"));
    ASSERT_THAT(envelope, IsOk());
    std::filesystem::create_directories(folder);
    test::writeFile(folder / "catalog.json", *envelope);
    // Pairs images with entries by position and runs over the images, so there must not be more
    // images than entries. A shorter list leaves the later entries in the catalog without their
    // files.
    for (std::size_t i = 0; i < images.size(); ++i) {
      test::writeFile(folder / entries[i].file, images[i]);
    }
  }
  void bothFamilies() {
    family(dir_.path() / "kit" / "gateways", familyGateways, {gateway_}, {gatewayImage_}, key_);
    family(dir_.path() / "kit" / "orvell-arc-m", familyArc, {arc_}, {arcImage_}, key_);
  }
  // Works on a copy. What findKit returns has no key, and the last check of the verification test
  // relies on that.
  KitFolder keyed(KitFolder kit) const {
    kit.publicKey = key_.publicKey;
    kit.channel = "test";
    return kit;
  }
  // The path below the scratch folder, "/" separating its parts, as this platform writes it.
  std::string path(std::string_view relative) const {
    std::filesystem::path p = dir_.path();
    std::size_t start = 0;
    // Appends one part per round: kit/gateways/catalog.json is split at two slashes and the third
    // part is what remains. When find returns npos, substr takes the rest of the text and the loop
    // ends after appending it.
    for (std::size_t slash = relative.find('/');; slash = relative.find('/', start)) {
      p /= pathFromUtf8(relative.substr(start, slash - start));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    return pathToUtf8(p);
  }

  test::ScratchDir dir_;
  const Ed25519KeyPair key_ = test::testKey();
  std::string gatewayImage_;
  std::string arcImage_;
  release gateway_;
  release arc_;
};

TEST_F(KitTest, FindsEveryLayoutAndLeavesEverythingElseToTheUnsignedReading) {
  bothFamilies();
  family(dir_.path() / "publication", familyArc, {arc_}, {arcImage_}, key_);
  // Sits outside the kit folder, where an unsigned catalog is legitimate and must be left for the
  // ordinary reading.
  test::writeFile(pathFromUtf8(dir_.folder("unsigned")) / "catalog.json",
                  R"({"schema":1,"releases":[]})");
  struct Case {
    const char* name;
    std::string location;
    std::map<std::string, std::string> catalogs;  // empty: not a kit
  } cases[] = {
      {"a folder per family",
       path("kit"),
       {{"gateways", path("kit/gateways/catalog.json")},
        {"orvell-arc-m", path("kit/orvell-arc-m/catalog.json")}}},
      {"one family's catalog file serves the family it claims",
       path("kit/orvell-arc-m/catalog.json"),
       {{"orvell-arc-m", path("kit/orvell-arc-m/catalog.json")}}},
      {"a publication folder as release build writes it",
       path("publication"),
       {{"orvell-arc-m", path("publication/catalog.json")}}},
      {"an unsigned catalog keeps its meaning", path("unsigned/catalog.json"), {}},
      {"a folder with an unsigned catalog", path("unsigned"), {}},
      {"nothing there", path("missing/catalog.json"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two layers: the outer result tells whether the search failed, the inner optional whether
    // there is a kit. A missing path is an ordinary no, not an error.
    auto kit = findKit(pathFromUtf8(c.location));
    ASSERT_THAT(kit, IsOk());
    if (c.catalogs.empty()) {
      EXPECT_FALSE(kit->has_value());
      continue;
    }
    ASSERT_TRUE(kit->has_value());
    EXPECT_EQ((*kit)->catalogs, c.catalogs);
  }
  // An unsigned catalog where the kit keeps a family's signed one is a tampered kit.
  test::writeFile(dir_.path() / "kit" / "gateways" / "catalog.json",
                  R"({"schema":1,"releases":[]})");
  // Under a family folder an unsigned catalog is an error and not a quiet no, which would let it
  // be read as an unsigned one. This comes last because it overwrites a catalog the cases above
  // need.
  EXPECT_THAT(findKit(dir_.path() / "kit"),
              HasMessage("В комплекте прошивок должен быть подписанный каталог: " +
                         path("kit/gateways/catalog.json")));
}

TEST_F(KitTest, EveryCatalogIsVerifiedWithTheConfiguredKeyChannelAndTime) {
  const auto other = test::testKey('o');
  struct Case {
    const char* name;
    // Run inside the loop, after the kit of the previous case has been removed, because the cases
    // write to the same folder.
    std::function<void()> make;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {"signed with the key",
       [&] {
         family(dir_.path() / "kit" / "gateways", familyGateways, {gateway_}, {gatewayImage_},
                key_);
       },
       nullptr},
      {"re-signed with another key",
       [&] {
         family(dir_.path() / "kit" / "gateways", familyGateways, {gateway_}, {gatewayImage_},
                other);
       },
       "Не удалось проверить подпись каталога"},
      {"of another channel",
       [&] {
         family(dir_.path() / "kit" / "gateways", familyGateways, {gateway_}, {gatewayImage_}, key_,
                "production");
       },
       "Каталог предназначен для другого семейства приборов или канала"},
      {"past its expiry, which the refusal names",
       [&] {
         // This expiry is midnight UTC written with a three-hour offset. The refusal repeats the
         // text as it stands in the catalog and does not convert it.
         family(dir_.path() / "kit" / "gateways", familyGateways, {gateway_}, {gatewayImage_}, key_,
                "test", "2020-01-01T03:00:00+03:00");
       },
       "Срок действия комплекта прошивок истёк 2020-01-01T03:00:00+03:00. Получите новый "
       "комплект командой -fetch-kit там, где есть интернет"},
      {"an ARC catalog in the gateways' folder",
       [&] { family(dir_.path() / "kit" / "gateways", familyArc, {arc_}, {arcImage_}, key_); },
       "Каталог предназначен для другого семейства приборов или канала"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_.path() / "kit");
    c.make();
    auto kit = findKit(dir_.path() / "kit");
    // Finding the kit and choosing the source succeed even for a catalog that will be refused; the
    // verdict belongs to verifyKit and loadCatalog.
    ASSERT_THAT(kit, IsOk());
    ASSERT_TRUE(kit->has_value());
    const KitFolder source = keyed(**kit);
    auto gateways = sourceForDevice(source, "0801");
    ASSERT_THAT(gateways, IsOk());
    if (c.message == nullptr) {
      EXPECT_THAT(verifyKit(source, nowUtc()), IsOk());
      auto loaded = loadCatalog(Context(), sharedHttpClients(), *gateways);
      ASSERT_THAT(loaded, IsOk());
      EXPECT_EQ(loaded->releases, std::vector<release>{gateway_});
    } else {
      // Both ways in must refuse with the same sentence, so a caller that skips verifyKit still
      // gets no entries from a bad catalog.
      EXPECT_THAT(verifyKit(source, nowUtc()), HasMessage(c.message));
      EXPECT_THAT(loadCatalog(Context(), sharedHttpClients(), *gateways), HasMessage(c.message));
    }
  }
  // The expiry is exact: valid up to the instant before it.
  std::filesystem::remove_all(dir_.path() / "kit");
  family(dir_.path() / "kit" / "gateways", familyGateways, {gateway_}, {gatewayImage_}, key_,
         "test", "2030-01-01T00:00:00Z");
  auto kit = findKit(dir_.path() / "kit");
  ASSERT_THAT(kit, IsOk());
  // Fixed times keep the border independent of today's date: one second before the expiry is
  // accepted, the expiry itself is refused.
  EXPECT_THAT(verifyKit(keyed(**kit), test::at("2029-12-31T23:59:59Z")), IsOk());
  EXPECT_THAT(verifyKit(keyed(**kit), test::at("2030-01-01T00:00:00Z")),
              HasMessage("Срок действия комплекта прошивок истёк 2030-01-01T00:00:00Z. Получите "
                         "новый комплект командой -fetch-kit там, где есть интернет"));
  // Without a key nothing is trusted.
  KitFolder unkeyed = **kit;
  // The channel is filled in so that the missing key alone causes the refusal.
  unkeyed.channel = "test";
  EXPECT_THAT(verifyKit(unkeyed, nowUtc()),
              HasMessage("Укажите открытый ключ и канал каталога в updater.json"));
}

TEST_F(KitTest, EachDeviceGetsItsFamilysCatalogAndOnlyTheImagesTheKitHolds) {
  bothFamilies();
  const release other = test::entryFor(test::makeImage(0x0802, 0x1105));
  // The gateways' catalog lists a second PID whose image was not fetched into the kit.
  family(dir_.path() / "kit" / "gateways", familyGateways, {gateway_, other}, {gatewayImage_},
         key_);
  auto found = findKit(dir_.path() / "kit");
  ASSERT_THAT(found, IsOk());
  const KitFolder kit = keyed(**found);
  const HttpClients network = sharedHttpClients();
  struct Case {
    const char* pid;
    std::vector<release> entries;
    std::string image;
  } cases[] = {
      {"0801", {gateway_}, gatewayImage_},
      {"0401", {arc_}, arcImage_},
  };
  // Shared by the loadBIN calls; each image is compared before the next call uses the buffer
  // again.
  FileBuffer buffer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pid);
    auto source = sourceForDevice(kit, c.pid);
    ASSERT_THAT(source, IsOk());
    auto loaded = loadCatalog(Context(), network, *source);
    ASSERT_THAT(loaded, IsOk());
    EXPECT_EQ(loaded->releases, c.entries);
    auto image = loadBIN(Context(), network, *source, c.entries.front(), buffer);
    ASSERT_THAT(image, IsOk());
    EXPECT_EQ(*image, c.image);
  }
  // A kit of the gateways alone has nothing for an ARC device: no entries, not a failure.
  auto gatewaysOnly = findKit(dir_.path() / "kit" / "gateways" / "catalog.json");
  ASSERT_THAT(gatewaysOnly, IsOk());
  auto arcSource = sourceForDevice(keyed(**gatewaysOnly), "0401");
  ASSERT_THAT(arcSource, IsOk());
  auto none = loadCatalog(Context(), network, *arcSource);
  ASSERT_THAT(none, IsOk());
  EXPECT_EQ(none->releases, std::vector<release>{});
  // Asking for the list is harmless and gives none, but asking for a particular image that the kit
  // lacks is an error that names the PID.
  EXPECT_THAT(loadBIN(Context(), network, *arcSource, arc_, buffer),
              HasMessage("В комплекте прошивок нет BIN для PID 0401"));
  // Different from a family the kit merely lacks: this PID belongs to no known family, so there is
  // not even a source to return.
  EXPECT_THAT(sourceForDevice(kit, "0C00"), HasMessage("Неизвестное семейство прибора"));
}

}  // namespace
}  // namespace kelvra
