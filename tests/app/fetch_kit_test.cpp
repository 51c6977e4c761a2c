/*
 * Checks how firmware kits are collected by fetchKitFamilies, written by writeKit, checked by
 * verifyKitFolder and flashed by FlashCommand. The API and HTTPS tests take their servers from the
 * environment and skip without them; both reset the server before using it. The flashing tests go
 * the other way: they sign catalogs in memory, write a kit folder, load it through updater.json
 * and run it against live simulated devices with clients that refuse requests. Refusals are
 * recognised by their message text, so rewording a message in the program means changing the
 * expectation as well.
 */
#include "app/fetch_kit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <set>

#include "app/config.h"
#include "app/flash_command.h"
#include "base/files.h"
#include "device_sim_live.h"
#include "firmware/kit.h"
#include "publish/kit.h"
#include "support/api_server.h"
#include "support/firmware.h"
#include "support/fixtures.h"
#include "support/recording_client.h"
#include "support/test_server.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;
using test::HasError;
using test::HasMessage;
using test::IsOk;

// Lays a device out in two folders of dir named after `name`, so devices sharing one scratch
// folder need different names: "gw1" gives gw1-sets and gw1-data.
sim::Device laidOut(const test::ScratchDir& dir, const char* name, sim::DeviceSetup setup) {
  auto made = sim::Device::layout(setup, dir.folder(std::string(name) + "-sets"),
                                  dir.folder(std::string(name) + "-data"));
  EXPECT_THAT(made, IsOk());
  return std::move(*made);
}

sim::DeviceSetup deviceSetup(sim::Family family, const char* pid, const char* serial,
                             const char* version) {
  sim::DeviceSetup setup;
  setup.family = family;
  setup.pid = pid;
  setup.serial = serial;
  setup.version = version;
  return setup;
}

// The volumes are gathered once, when the scanner is made, in the order of the devices.
scanVolumes devicesScanner(const std::vector<sim::Device>& devices) {
  std::vector<volume> all;
  for (const sim::Device& d : devices) {
    for (volume v : d.volumes()) all.push_back(std::move(v));
  }
  return test::preparedScanner(std::move(all));
}

// The local firmware API service: the kit of a connected gateway and a connected ARC device.
TEST(FetchKitFromApi, OneEnvelopePerFamilyAsTheServiceGaveIt) {
  auto api = test::ApiServer::fromEnvironment();
  if (!api) GTEST_SKIP() << api.error().message();
  ASSERT_THAT(api->reset(), IsOk());
  test::ScratchDir dir;
  // Two gateways share PID 0801 but run different versions, 1.22 and 1.23, and the ARC device
  // brings a second family. Three devices must therefore give two families with one image each.
  const std::vector<sim::Device> devices = {
      laidOut(dir, "gw1", deviceSetup(sim::Family::gateway, "0801", "1111111111", "1.22")),
      laidOut(dir, "gw2", deviceSetup(sim::Family::gateway, "0801", "2222222222", "1.23")),
      laidOut(dir, "arc", deviceSetup(sim::Family::arc, "0401", "3333333333", "2.00"))};
  // The source is built for gateways and its identity is then cleared. As the request is empty
  // too, the families in the result have to come from the scanned devices.
  FirmwareApiService source = api->source("gateways", "0801");
  source.pid.clear();
  source.family.clear();
  auto families =
      fetchKitFamilies(Context(), sharedHttpClients(), source, devicesScanner(devices), {});
  ASSERT_THAT(families, IsOk());
  ASSERT_EQ(families->size(), 2u);
  const KitFamily& gateways = (*families)[0];
  const KitFamily& arc = (*families)[1];
  EXPECT_EQ(gateways.family, "gateways");
  EXPECT_EQ(arc.family, "orvell-arc-m");
  // Two gateways of one PID need its image once; the catalog lists 0802 too, not fetched.
  ASSERT_EQ(gateways.held.size(), 1u);
  EXPECT_EQ(gateways.held[0].pid, "0801");
  // images runs parallel to held: images[i] holds the bytes of the release held[i].
  EXPECT_EQ(gateways.images[0], test::makeImage(0x0801, 0x1023));
  ASSERT_EQ(arc.held.size(), 1u);
  EXPECT_EQ(arc.images[0], test::makeImage(0x0401, 0x2050));
  EXPECT_EQ(formatRfc3339(gateways.expiresAt), "2099-01-01T00:00:00Z");
  // The byte comparison needs the folder the service publishes from. When the service does not
  // name one, this part is left out and the rest of the test still runs.
  if (!api->publication().empty()) {
    for (const KitFamily* f : {&gateways, &arc}) {
      SCOPED_TRACE(f->family);
      EXPECT_EQ(f->envelope, test::fileText(pathFromUtf8(api->publication()) /
                                            pathFromUtf8(f->family) / "catalog.json"));
    }
  }
  // Each device's ticket and download, as a flash of it would ask.
  auto operations = api->operations();
  ASSERT_THAT(operations, IsOk());
  // One download per image, 0801 and 0401. A third would mean that the second gateway had its
  // image fetched again.
  EXPECT_EQ(std::count(operations->begin(), operations->end(), "download"), 2);

  // Written, the kit is accepted as a whole and reads back as the sources' catalogs.
  const std::filesystem::path out = dir.path() / "kit";
  ASSERT_THAT(writeKit(out, *families), IsOk());
  // The channel has to match the one the catalogs were signed for: the same folder and key are
  // refused for "production" below.
  EXPECT_THAT(verifyKitFolder(out, "", "test", api->key().publicKey), IsOk());
  EXPECT_THAT(verifyKitFolder(out, "", "production", api->key().publicKey),
              HasMessage("Каталог предназначен для другого семейства приборов или канала"));
  EXPECT_EQ(test::fileText(out / "kit.json"), kitDescriptionJSON(*families));
  // With more than one family each gets a folder of its own name, holding its catalog and the
  // images beside it, while kit.json stays at the top. A kit of one family is laid out flat, as
  // the next test shows.
  EXPECT_EQ(test::fileText(out / "gateways" / "catalog.json"), gateways.envelope);
  EXPECT_EQ(test::fileText(out / "gateways" / gateways.held[0].file), gateways.images[0]);
  // Writing never replaces: a second kit into the same folder is refused.
  EXPECT_THAT(writeKit(out, *families), HasMessage("Папка публикации уже существует"));
}

// A family and PID given in the request stand in for a connected device. The source is set up for
// gateways 0801 while the request asks for orvell-arc-m 0401, so the result also shows that the
// request decides, not the identity in the source.
TEST(FetchKitFromApi, AnIdentityWithoutADevice) {
  auto api = test::ApiServer::fromEnvironment();
  if (!api) GTEST_SKIP() << api.error().message();
  ASSERT_THAT(api->reset(), IsOk());
  FirmwareApiService source = api->source("gateways", "0801");
  const auto noDevices = test::preparedScanner({});
  auto families =
      fetchKitFamilies(Context(), sharedHttpClients(), source, noDevices, {"orvell-arc-m", "0401"});
  ASSERT_THAT(families, IsOk());
  ASSERT_EQ(families->size(), 1u);
  EXPECT_EQ((*families)[0].family, "orvell-arc-m");
  EXPECT_EQ((*families)[0].held.at(0).pid, "0401");
  // One family's kit is that family's publication folder with kit.json beside.
  test::ScratchDir dir;
  const std::filesystem::path out = dir.path() / "kit";
  ASSERT_THAT(writeKit(out, *families), IsOk());
  const std::string image = (*families)[0].held[0].file;
  std::set<std::string> names;
  for (const auto& [name, digest] : test::treeSnapshot(out)) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"catalog.json", "kit.json", image}));
  EXPECT_THAT(verifyKitFolder(out, "orvell-arc-m", "test", api->key().publicKey), IsOk());
  EXPECT_THAT(verifyKitFolder(out, "gateways", "test", api->key().publicKey),
              HasMessage("В комплекте прошивок нет каталога семейства gateways"));
  test::writeFile(out / "notes.txt", "x");
  EXPECT_THAT(verifyKitFolder(out, "", "test", api->key().publicKey),
              HasMessage("Лишний файл в папке публикации: notes.txt"));
  // An identity the service has published nothing for gives no kit.
  EXPECT_THAT(
      fetchKitFamilies(Context(), sharedHttpClients(), source, noDevices, {"gateways", "0803"}),
      HasMessage("Нет прошивки для PID 0803"));
}

// The local HTTPS test server serving a signed catalog and its images.
class FetchKitFromHttps : public ::testing::Test {
 protected:
  // A skip or a fatal failure in SetUp keeps the test body from running, so the tests use server_
  // and envelope_ without checking them again. The members with initialisers, key_ and entry_
  // among them, are ready before this runs.
  void SetUp() override {
    auto server = test::TestServer::fromEnvironment();
    if (!server) GTEST_SKIP() << server.error().message();
    server_ = std::move(*server);
    ASSERT_THAT(server_.reset(), IsOk());
    source_.address = server_.httpsUrl("/fw/gateways/catalog.json");
    source_.channel = "test";
    source_.publicKey = key_.publicKey;
    auto envelope = signCatalog(test::gatewayCatalog({entry_}), key_.privateKey,
                                test::at("2027-01-01T00:00:00Z"));
    ASSERT_THAT(envelope, IsOk());
    envelope_ = *envelope;
  }
  void serve(std::string path, std::string body) {
    test::ServedAnswer answer;
    answer.path = std::move(path);
    answer.body = std::move(body);
    ASSERT_THAT(server_.queue(answer), IsOk());
  }

  test::TestServer server_;
  SignedCatalogAddress source_;
  const Ed25519KeyPair key_ = test::testKey();
  const std::string image_ = test::makeImage(0x0801, 0x1024);
  // Computed from image_, so it has to stay declared after it: members are initialised in the
  // order of declaration.
  const release entry_ = test::entryFor(image_);
  std::string envelope_;
};

TEST_F(FetchKitFromHttps, TheCatalogByteForByteAndTheOfferedImage) {
  // Any whitespace the server adds stays: the signature covers the payload, not the layout.
  const std::string served = envelope_ + "\n";
  serve("/fw/gateways/catalog.json", served);
  serve("/fw/gateways/" + entry_.file, image_);
  auto families = fetchKitFamilies(Context(), sharedHttpClients(), source_,
                                   test::preparedScanner({}), {"gateways", "0801"});
  ASSERT_THAT(families, IsOk());
  ASSERT_EQ(families->size(), 1u);
  EXPECT_EQ((*families)[0].envelope, served);
  EXPECT_EQ((*families)[0].held, std::vector<release>{entry_});
  EXPECT_EQ((*families)[0].images, std::vector<std::string>{image_});
}

TEST_F(FetchKitFromHttps, RefusalsLeaveNoKit) {
  // Sound, of the same PID, but not the image the catalog signed.
  const std::string changed = test::makeImage(0x0801, 0x1025);
  // An empty image likewise queues nothing. The last two rows serve neither file and still expect
  // the message about -family and -pid, so the pair must be refused before the catalog is asked
  // for: 0401 belongs to orvell-arc-m, and 08G1 contains a letter that is no hex digit.
  struct Case {
    const char* name;
    std::string catalog;  // served at the catalog's address; empty: nothing served
    std::string image;    // served beside it
    KitRequest request;
    const char* message;
  } cases[] = {
      {"an image that is not the signed one",
       envelope_,
       changed,
       {"gateways", "0801"},
       "PID 0801: BIN не совпадает с данными каталога"},
      {"a PID the catalog does not list",
       envelope_,
       "",
       {"gateways", "0802"},
       "Нет прошивки для PID 0802"},
      {"a catalog signed with another key",
       *signCatalog(test::gatewayCatalog({entry_}), test::testKey('o').privateKey,
                    test::at("2027-01-01T00:00:00Z")),
       "",
       {"gateways", "0801"},
       "PID 0801: Не удалось проверить подпись каталога"},
      {"a family of another PID",
       "",
       "",
       {"gateways", "0401"},
       "Укажите -family gateways или orvell-arc-m и -pid прибора этого семейства"},
      {"a PID that is not one",
       "",
       "",
       {"gateways", "08G1"},
       "Укажите -family gateways или orvell-arc-m и -pid прибора этого семейства"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Answers left unused by the previous case could otherwise be served to this one.
    ASSERT_THAT(server_.reset(), IsOk());
    if (!c.catalog.empty()) serve("/fw/gateways/catalog.json", c.catalog);
    if (!c.image.empty()) serve("/fw/gateways/" + entry_.file, c.image);
    EXPECT_THAT(fetchKitFamilies(Context(), sharedHttpClients(), source_, test::preparedScanner({}),
                                 c.request),
                HasMessage(c.message));
  }
  EXPECT_THAT(
      fetchKitFamilies(Context(), sharedHttpClients(), source_, test::preparedScanner({}), {}),
      HasError(errNoDevice));
  // A plain local catalog carries no signature to pass on, so it is refused as a source even with
  // a valid family and PID.
  EXPECT_THAT(fetchKitFamilies(Context(), sharedHttpClients(), LocalCatalogFile{"catalog.json"},
                               test::preparedScanner({}), {"gateways", "0801"}),
              HasMessage("Комплект прошивок собирается из подписанного каталога: укажите сервер "
                         "прошивок или HTTPS-адрес каталога"));
}

// Flashing from a kit: no network at all, the device updated as from the network source, and
// every refusal before a byte reaches the device.
class FlashFromKit : public ::testing::Test {
 protected:
  // The envelopes, the fourth field of each family, stay empty until writeTheKit signs them.
  FlashFromKit() {
    const Rfc3339Time expires = *parseRfc3339("2099-01-01T00:00:00Z");
    families_.push_back({"gateways", "test", expires, {}, {entry_}, {image_}});
    families_.push_back({"orvell-arc-m", "test", expires, {}, {arcEntry_}, {arcImage_}});
  }
  // Every family's catalog signed with `key` for `channel` until `expiresAt`.
  void writeTheKit(const Ed25519KeyPair& key, const char* channel = "test",
                   const char* expiresAt = "2099-01-01T00:00:00Z") {
    for (KitFamily& f : families_) {
      // The helper makes a catalog for gateways. Family and channel are replaced before signing
      // because the signature covers them; changed afterwards, they would no longer match it.
      signedCatalog c = test::gatewayCatalog(f.held, expiresAt);
      c.family = f.family;
      c.channel = channel;
      auto envelope = signCatalog(c, key.privateKey, test::at("2019-01-01T00:00:00Z"));
      ASSERT_THAT(envelope, IsOk());
      f.envelope = *envelope;
      f.channel = channel;
      f.expiresAt = *parseRfc3339(expiresAt);
    }
    ASSERT_THAT(writeKit(kit(), families_), IsOk());
  }
  std::filesystem::path kit() const { return dir_.path() / "kit"; }
  // updater.json naming the kit and the key its catalogs must be signed with.
  Result<catalogSource> configured() {
    // The catalog path is relative: the kit lies beside updater.json in dir_, not in the working
    // directory. The key written is that of key_ whatever key signed the kit, which the case of a
    // foreign key depends on.
    test::writeFile(dir_.path() / "updater.json",
                    R"({"catalog":"kit","catalog_channel":"test","catalog_public_key":")" +
                        hexEncode(key_.publicKey) + R"("})");
    return configuredCatalog("", pathToUtf8(dir_.path() / "updater.json"));
  }
  // A live gateway and a live ARC device, each answering by itself.
  void connect() {
    for (const auto& setup : {deviceSetup(sim::Family::gateway, "0801", "1111111111", "1.23"),
                              deviceSetup(sim::Family::arc, "0401", "33333333333", "2.00")}) {
      auto made = sim::Device::layout(setup, dir_.folder(setup.serial + "-sets"),
                                      dir_.folder(setup.serial + "-data"));
      ASSERT_THAT(made, IsOk());
      devices_.push_back(
          std::make_unique<sim::LiveDevice>(*made, sim::LiveOptions{.settle = 300ms}));
    }
  }
  // Runs one command to its end and gives its exit status. Each write of the command becomes one
  // element of lines, so afterwards the last element is the summary and the one before it the last
  // device event.
  Result<int> flash(const catalogSource& source, FlashRequest request,
                    std::vector<std::string>& lines) {
    FlashSettings settings;
    settings.flashDeadline = 6s;
    settings.flash.pollPeriod = 20ms;
    // Asks the live devices at each scan, so a version a device reports after taking the image can
    // be seen while the command waits.
    const scanVolumes both = [this]() -> Result<std::vector<volume>> {
      std::vector<volume> all;
      for (const auto& d : devices_) {
        for (volume v : d->device().volumes()) all.push_back(std::move(v));
      }
      return all;
    };
    FlashCommand command(source, both, {offline_, offline_}, std::move(request), settings);
    FlashOutput output;
    output.write = [&lines](std::string_view line) -> Status {
      lines.emplace_back(line);
      return {};
    };
    return command.run(output);
  }
  std::string settingsOf(const char* serial) const {
    return test::fileText(dir_.path() / (std::string(serial) + "-sets") / "SETTINGS.TXT");
  }
  std::map<std::string, std::string> devicesTree() const {
    auto tree = test::treeSnapshot(dir_.path() / "1111111111-sets");
    tree.merge(test::treeSnapshot(dir_.path() / "33333333333-sets"));
    return tree;
  }

  test::ScratchDir dir_;
  const Ed25519KeyPair key_ = test::testKey();
  const std::string image_ = test::makeImage(0x0801, 0x1024);
  const release entry_ = test::entryFor(image_);
  const std::string arcImage_ = test::makeImage(0x0401, 0x2050);
  const release arcEntry_ = test::entryFor(arcImage_);
  std::vector<KitFamily> families_;
  // Refuses every request and remembers it: a kit never needs the network.
  const test::RecordingClient offline_{fail("нет сети")};
  // Declared after dir_ and therefore destroyed before it, while the folders the devices work in
  // are still there.
  std::vector<std::unique_ptr<sim::LiveDevice>> devices_;
};

TEST_F(FlashFromKit, BothFamiliesAreUpdatedWithoutTheNetwork) {
  writeTheKit(key_);
  auto source = configured();
  ASSERT_THAT(source, IsOk());
  ASSERT_TRUE(std::holds_alternative<KitFolder>(*source));
  connect();
  std::vector<std::string> lines;
  auto status = flash(*source, {.serial = {}, .all = true}, lines);
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ(*status, 0) << lines.back();
  const auto summary = nlohmann::json::parse(lines.back());
  EXPECT_EQ(summary["summary"], "success") << lines.back();
  EXPECT_NE(settingsOf("1111111111").find("FW_VERSION=1.24"), std::string::npos);
  EXPECT_NE(settingsOf("33333333333").find("FW_VERSION=2.50"), std::string::npos);
  EXPECT_TRUE(offline_.requests().empty());
}

TEST_F(FlashFromKit, RefusalsBeforeAnythingIsWrittenToTheDevice) {
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* message;  // of the configuration, or of the flash when the kit passes it
  } cases[] = {
      {"re-signed with another key", [&] { writeTheKit(test::testKey('o')); },
       "Не удалось проверить подпись каталога"},
      {"of another channel", [&] { writeTheKit(key_, "production"); },
       "Каталог предназначен для другого семейства приборов или канала"},
      {"past its expiry", [&] { writeTheKit(key_, "test", "2020-06-01T00:00:00Z"); },
       "Срок действия комплекта прошивок истёк 2020-06-01T00:00:00Z. Получите новый комплект "
       "командой -fetch-kit там, где есть интернет"},
      {"an image byte changed",
       [&] {
         // The kit is written whole and then one bit of the image is flipped. The length and the
         // signed catalog stay as they were, so only a check of the image's content can find the
         // change.
         writeTheKit(key_);
         std::string changed = image_;
         changed[4096] ^= 0x20;
         std::filesystem::remove(kit() / "gateways" / entry_.file);
         test::writeFile(kit() / "gateways" / entry_.file, changed);
       },
       "CRC прошивки не совпадает"},
  };
  connect();
  const auto before = devicesTree();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // writeKit refuses an existing folder, so the kit of the previous case has to go. The devices
    // are shared by the cases, as none of them may change a device.
    std::filesystem::remove_all(kit());
    c.make();
    auto source = configured();
    // A kit may be refused already when the configuration is read, and there is then nothing to
    // flash. Otherwise the refusal shows up in the run, as part of the device's message, hence the
    // search for a piece of text below.
    if (!source) {
      EXPECT_EQ(source.error().message(), c.message);
      continue;
    }
    std::vector<std::string> lines;
    // One device by serial, so the second last line is that device's final event. A refused image
    // gives exit status 1, not an error from run.
    auto status = flash(*source, {.serial = "1111111111", .all = false}, lines);
    ASSERT_THAT(status, IsOk());
    EXPECT_EQ(*status, 1);
    // Guards the index below: with fewer than two lines the unsigned subtraction would wrap.
    ASSERT_GE(lines.size(), 2u);
    const std::string message = nlohmann::json::parse(lines[lines.size() - 2])["message"];
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_EQ(devicesTree(), before);
  }
  EXPECT_TRUE(offline_.requests().empty());
}

}  // namespace
}  // namespace kelvra
