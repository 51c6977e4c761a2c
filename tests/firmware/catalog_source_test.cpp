/*
 * Checks how firmware catalogs and images are fetched from a local file or a signed HTTPS address,
 * and how a source, the API service included, is adapted to one device. sourceForDevice picks the
 * address and family for a PID, loadCatalog reads and validates the list there, and loadBIN
 * fetches an image from the same folder as the catalog. Refusals are matched by their exact
 * message where possible, since that tells which check stopped the call. The HTTPS tests queue an
 * answer before each read and then look at what the server received; without that server they are
 * skipped.
 */
#include "firmware/catalog_source.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "firmware/release_json.h"
#include "support/firmware.h"
#include "support/fixtures.h"
#include "support/recording_client.h"
#include "support/test_server.h"

namespace kelvra {
namespace {

using test::HasError;
using test::HasMessage;
using test::IsOk;

constexpr const char* notHttps = "Укажите HTTPS-адрес каталога или путь к локальному файлу";

// pid and family stay empty here; sourceForDevice fills them in on the copy it returns.
FirmwareApiService apiSource() {
  FirmwareApiService s;
  s.baseAddress = "https://firmware.example/kelvra-firmware-api/v1";
  s.channel = "test";
  s.publicKey = test::testKey().publicKey;
  return s;
}

TEST(CatalogSourceRead, RefusesAddressesBeforeAnyRequest) {
  const Context context;
  // Any request would come back with this failure text instead of the expected message, so a late
  // check shows up twice: in the message and in the recorded requests.
  const test::RecordingClient client(fail("not to be reached"));
  // A bare "?" counts as a query although nothing follows it, and "://nothing" is refused as an
  // address rather than opened as a file of that name.
  for (const char* address :
       {"http://example.org/catalog.json", "https://user@example.org/catalog.json",
        "https://user:pw@example.org/catalog.json", "https://example.org/catalog.json?x=1",
        "https://example.org/catalog.json?", "https://example.org/catalog.json#top",
        "https:///catalog.json", "ftp://example.org/catalog.json",
        "https://exa mple.org/catalog.json", "://nothing"}) {
    SCOPED_TRACE(address);
    EXPECT_THAT(readLocation(context, client, address, 100), HasMessage(notHttps));
  }
  EXPECT_TRUE(client.requests().empty());
}

TEST(CatalogSourceRead, LocalPathsAreFiles) {
  test::ScratchDir dir;
  test::writeFile(dir.path() / "c.json", "12345");
  const Context context;
  const test::RecordingClient client(fail("not to be reached"));
  // The limit is inclusive: five bytes pass with a limit of 5 and fail with a limit of 4.
  auto got = readLocation(context, client, pathToUtf8(dir.path() / "c.json"), 5);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(*got, "12345");
  EXPECT_THAT(readLocation(context, client, pathToUtf8(dir.path() / "c.json"), 4),
              HasError(errFileTooLarge));
  EXPECT_TRUE(client.requests().empty());
}

// source_.path is empty until write() runs, so a test has to call write() before it loads
// anything, even when the catalog's content does not matter to it.
class LocalCatalog : public ::testing::Test {
 protected:
  std::string write(const std::string& json) {
    test::writeFile(dir_.path() / "catalog.json", json);
    source_.path = pathToUtf8(dir_.path() / "catalog.json");
    return source_.path;
  }
  // Entries go through the program's own JSON writer, so a case breaks just the field it changes
  // and not the layout of the entry.
  static std::string entryJSON(const release& e) {
    JsonWriter json;
    writeJson(json, e);
    return json.text();
  }
  test::ScratchDir dir_;
  LocalCatalogFile source_;
  const Context context_;
};

TEST_F(LocalCatalog, LoadsAndUpperCasesPids) {
  release gw = test::entryFor(test::makeImage(0x080A, 0x1023));
  // Lowered after entryFor has filled the entry, to stand for a catalog typed by hand; loading has
  // to give back 080A.
  gw.pid = "080a";
  gw.file = "прошивка шлюза.bin";
  const release arc = test::entryFor(test::makeImage(0x0401, 0x1000));
  write(R"({"schema":1,"releases":[)" + entryJSON(gw) + "," + entryJSON(arc) + "]}");
  auto got = loadCatalog(context_, sharedHttpClients(), source_);
  ASSERT_THAT(got, IsOk());
  ASSERT_EQ(got->releases->size(), 2u);
  EXPECT_EQ((*got->releases)[0].pid, "080A");
  // Comparing the whole entry shows that loading leaves one with an upper-case PID unchanged in
  // its other fields too.
  EXPECT_EQ((*got->releases)[1], arc);
}

TEST_F(LocalCatalog, RefusesMalformedCatalogs) {
  const release gw = test::entryFor(test::makeImage(0x0801, 0x1023));
  release badName = gw;
  badName.file = "a:b.bin";
  // An empty PID marks this entry as a sensor's. In its case it follows a valid gateway entry, and
  // the message says № 2 because entries are counted from 1.
  release sensor{"", "Orvell-QS-1", "A", "1.2.3", "s.bin", 10, gw.sha256, ""};
  release otherVersionLowerPid = test::entryFor(test::makeImage(0x080A, 0x1024));
  release firstUpper = test::entryFor(test::makeImage(0x080A, 0x1023));
  // The duplicate check has to run on upper-cased PIDs: 080A and 080a are different strings but
  // the same device, and the message names it as 080A. The two entries also differ in version, so
  // they are not plain copies.
  otherVersionLowerPid.pid = "080a";
  struct Case {
    const char* name;
    std::string json;
    const char* message;  // nullptr: starts with "Некорректный JSON каталога ("
  } cases[] = {
      {"schema 2", R"({"schema":2,"releases":[]})", "Неподдерживаемый формат каталога"},
      {"no releases", R"({"schema":1})", "Неподдерживаемый формат каталога"},
      {"null releases", R"({"schema":1,"releases":null})", "Неподдерживаемый формат каталога"},
      {"invalid file name", R"({"schema":1,"releases":[)" + entryJSON(badName) + "]}",
       "Некорректная запись каталога № 1"},
      {"sensor entry",
       R"({"schema":1,"releases":[)" + entryJSON(gw) + "," + entryJSON(sensor) + "]}",
       "Некорректная запись каталога № 2"},
      {"PIDs differing only in case",
       R"({"schema":1,"releases":[)" + entryJSON(firstUpper) + "," +
           entryJSON(otherVersionLowerPid) + "]}",
       "В каталоге несколько версий для PID 080A"},
      {"unknown key", R"({"schema":1,"releases":[],"family":"gateways"})", nullptr},
      {"not JSON", "catalog", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.json);
    auto got = loadCatalog(context_, sharedHttpClients(), source_);
    if (c.message != nullptr) {
      EXPECT_THAT(got, HasMessage(c.message));
    } else {
      // The text in the parentheses is the parser's detail, so just the fixed start is compared.
      // An unknown key lands here as well: it makes the catalog malformed instead of being
      // ignored.
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().message().starts_with("Некорректный JSON каталога ("))
          << got.error().message();
    }
  }
  // An empty list is a valid catalog, unlike a missing or null one in the cases above.
  write(R"({"schema":1,"releases":[]})");
  auto empty = loadCatalog(context_, sharedHttpClients(), source_);
  ASSERT_THAT(empty, IsOk());
  EXPECT_TRUE(empty->releases->empty());
}

TEST_F(LocalCatalog, LoadBINReadsBesideTheCatalog) {
  const std::string image = test::makeImage(0x0801, 0x1023);
  release entry = test::entryFor(image);
  entry.file = "Шлюз 1.23.bin";
  // Called for the path it sets. loadBIN looks for the image beside that path and does not need a
  // usable catalog there.
  write("{}");
  test::writeFile(dir_.path() / pathFromUtf8(entry.file), image);
  FileBuffer buffer;
  auto got = loadBIN(context_, sharedHttpClients(), source_, entry, buffer);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(*got, image);
  // The entry still describes the image without the extra byte. A file that has outgrown its entry
  // is refused, not cut to the expected length.
  test::writeFile(dir_.path() / pathFromUtf8(entry.file), image + "x");
  EXPECT_THAT(loadBIN(context_, sharedHttpClients(), source_, entry, buffer), HasError(errFileTooLarge));
}

TEST(LoadBIN, RefusesEntriesBeforeFetching) {
  const Context context;
  LocalCatalogFile source;
  // Nothing can be read beside this path, so a case that got as far as opening the image would
  // fail with some other message than the one expected.
  source.path = "/nonexistent/catalog.json";
  release gw = test::entryFor(test::makeImage(0x0801, 0x1023));
  // The format is judged from PID and size together: 237568 bytes is refused for the gateway PID
  // 0801, while an empty PID or one of no family is refused whatever the size.
  struct Case {
    const char* name;
    void (*change)(release&);
    const char* message;
  } cases[] = {
      {"gateway entry with an ARC size", [](release& e) { e.size = 237568; },
       "Неизвестный формат прошивки"},
      {"sensor entry", [](release& e) { e.pid.clear(); }, "Неизвестный формат прошивки"},
      {"PID of no family", [](release& e) { e.pid = "0C00"; }, "Неизвестный формат прошивки"},
      {"colon in the file name", [](release& e) { e.file = "a:b.bin"; },
       "Некорректное имя BIN в каталоге"},
  };
  FileBuffer buffer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case keeps one change from leaking into the next, so a refusal has a
    // single cause.
    release e = gw;
    c.change(e);
    EXPECT_THAT(loadBIN(context, sharedHttpClients(), source, e, buffer), HasMessage(c.message));
  }
}

TEST(LoadCatalog, HttpsSourceNeedsKeyAndChannel) {
  const Context context;
  SignedCatalogAddress source;
  // A fetch from port 1 would be expected to fail with a connection error, so getting the
  // configuration message shows that key and channel are checked first.
  source.address = "https://127.0.0.1:1/catalog.json";
  source.channel = "test";
  EXPECT_THAT(loadCatalog(context, sharedHttpClients(), source),
              HasMessage("Укажите открытый ключ и канал каталога в updater.json"));
  source.publicKey = test::testKey().publicKey;
  // The key is present now, so the capital letter alone causes the refusal: a malformed channel is
  // reported like a missing one.
  source.channel = "Test";
  EXPECT_THAT(loadCatalog(context, sharedHttpClients(), source),
              HasMessage("Укажите открытый ключ и канал каталога в updater.json"));
}

// Where a direct source points and the family it names: a local file names none.
std::pair<std::string, std::string> addressAndFamily(const catalogSource& s) {
  if (const auto* local = std::get_if<LocalCatalogFile>(&s)) return {local->path, ""};
  // std::get throws for an API source, so this helper is for the two direct kinds only.
  const auto& https = std::get<SignedCatalogAddress>(s);
  return {https.address, https.family};
}

TEST(SourceForDevice, AdaptsToTheDevice) {
  SignedCatalogAddress https;
  https.address = "https://files.example:8443/firmware/gateways/catalog.json";
  LocalCatalogFile local;
  // The path has a gateways folder too, yet it must stay as it is for an ARC device: the folder is
  // rewritten in HTTPS addresses, not in local paths.
  local.path = "C:\\Прошивки\\gateways\\catalog.json";
  // Some rows point into the strings of https and local above, so those two must stay unchanged
  // while the table is in use.
  struct Case {
    const char* name;
    catalogSource source;
    const char* pid;
    const char* address;  // nullptr: an error
    const char* family;
    const char* error;
  } cases[] = {
      {"gateway keeps an HTTPS source", https, "0801", https.address.c_str(), "", nullptr},
      {"ARC rewrites the family folder", https, "0401",
       "https://files.example:8443/firmware/orvell-arc-m/catalog.json", "orvell-arc-m", nullptr},
      {"ARC with a folder address",
       [] {
         SignedCatalogAddress s;
         // With no file name after it, the gateways folder is the last part of the address; it is
         // still replaced and the closing slash kept.
         s.address = "https://h.example/fw/gateways/";
         return s;
       }(),
       "0401", "https://h.example/fw/orvell-arc-m/", "orvell-arc-m", nullptr},
      {"ARC with spaces in the path",
       [] {
         SignedCatalogAddress s;
         // The escape has to come through as %20, neither decoded to a space nor escaped again to
         // %2520.
         s.address = "https://h.example/a%20b/gateways/c.json";
         return s;
       }(),
       "0401", "https://h.example/a%20b/orvell-arc-m/c.json", "orvell-arc-m", nullptr},
      {"ARC without a gateways folder",
       [] {
         SignedCatalogAddress s;
         s.address = "https://h.example/catalog.json";
         // There is no gateways folder to replace, so no ARC address can be derived. That is an
         // error, because falling back to the given address would offer the device another
         // family's catalog.
         return s;
       }(),
       "0401", nullptr, nullptr, "Адрес каталога Orvell-ARC-M не настроен"},
      {"ARC with another folder",
       [] {
         SignedCatalogAddress s;
         s.address = "https://h.example/fw/other/catalog.json";
         return s;
       }(),
       "0401", nullptr, nullptr, "Адрес каталога Orvell-ARC-M не настроен"},
      {"ARC keeps a local path", local, "0401", local.path.c_str(), "", nullptr},
      {"device of no family keeps the source", https, "0C00", https.address.c_str(), "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = sourceForDevice(c.source, c.pid);
    if (c.address == nullptr) {
      EXPECT_THAT(got, HasMessage(c.error));
      continue;
    }
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(addressAndFamily(*got).first, c.address);
    EXPECT_EQ(addressAndFamily(*got).second, c.family);
  }
}

TEST(SourceForDevice, ApiSourceNamesDeviceAndFamily) {
  // Two different refusals: 0C00 is well formed but belongs to no family, while 801 and 08011 are
  // not four characters long. A direct source is more lenient and is returned unchanged for 0C00.
  struct Case {
    const char* pid;
    const char* adaptedPid;
    const char* family;
    const char* error;
  } cases[] = {
      {"080a", "080A", "gateways", nullptr},
      {"0401", "0401", "orvell-arc-m", nullptr},
      {"0C00", nullptr, nullptr, "Неизвестное семейство прибора"},
      {"801", nullptr, nullptr, "Некорректный PID прибора"},
      {"08011", nullptr, nullptr, "Некорректный PID прибора"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pid);
    const FirmwareApiService original = apiSource();
    auto got = sourceForDevice(original, c.pid);
    if (c.error != nullptr) {
      EXPECT_THAT(got, HasMessage(c.error));
      continue;
    }
    ASSERT_THAT(got, IsOk());
    // Has to hold before the std::get below, which would throw on another kind of source.
    ASSERT_TRUE(std::holds_alternative<FirmwareApiService>(*got));
    const auto& adapted = std::get<FirmwareApiService>(*got);
    EXPECT_EQ(adapted.pid, c.adaptedPid);
    EXPECT_EQ(adapted.family, c.family);
    EXPECT_EQ(adapted.baseAddress, original.baseAddress);
    EXPECT_TRUE(original.pid.empty());  // the given source is left as it was
  }
}

// Against the local HTTPS test server that scripts/test starts.
class HttpsSource : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = test::TestServer::fromEnvironment();
    if (!server) GTEST_SKIP() << server.error().message();
    server_ = std::move(*server);
    // The server runs outside this process and outlives the fixture, so answers and requests left
    // by an earlier test have to be dropped first.
    ASSERT_THAT(server_.reset(), IsOk());
    source_.address = server_.httpsUrl("/fw/gateways/catalog.json");
    source_.channel = "test";
    source_.publicKey = key_.publicKey;
  }
  // Queues one answer for one path. A failed ASSERT leaves just this helper: the test is marked as
  // failed but goes on.
  void serve(std::string path, int status, std::string body = {}) {
    test::ServedAnswer answer;
    answer.path = std::move(path);
    answer.status = status;
    answer.body = std::move(body);
    ASSERT_THAT(server_.queue(answer), IsOk());
  }
  // ASSERT cannot be used in a function that returns a value, so a failure is recorded with EXPECT
  // and an empty list is returned. Callers check the size before they index into it.
  std::vector<test::ReceivedRequest> received() {
    auto got = server_.requests();
    EXPECT_THAT(got, IsOk());
    return got ? *got : std::vector<test::ReceivedRequest>{};
  }
  test::TestServer server_;
  SignedCatalogAddress source_;
  const Ed25519KeyPair key_ = test::testKey();
  const Context context_;
};

TEST_F(HttpsSource, StatusesAndLimits) {
  struct Case {
    const char* name;
    int status;
    std::size_t limit;
    const char* message;  // nullptr: the body comes back
  } cases[] = {
      {"exactly the limit", 200, 10, nullptr},
      {"one byte over the limit", 200, 9, "Файл превышает допустимый размер"},
      {"redirect is the answer", 301, 10, "Сервер вернул HTTP 301"},
      {"not found", 404, 10, "Сервер вернул HTTP 404"},
      {"server error", 500, 10, "Сервер вернул HTTP 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the request count below would add up over the cases instead of being one for
    // each.
    ASSERT_THAT(server_.reset(), IsOk());
    serve("/fw/gateways/catalog.json", c.status, "0123456789");
    auto got = source_.read(context_, httpClient(), source_.address, c.limit);
    if (c.message == nullptr) {
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(*got, "0123456789");
    } else {
      EXPECT_THAT(got, HasMessage(c.message));
    }
    EXPECT_EQ(received().size(), 1u);  // nothing followed, nothing retried
  }
  // 429 has an error code of its own, unlike the other statuses, which are reported by number.
  serve("/fw/gateways/catalog.json", 429);
  EXPECT_THAT(source_.read(context_, httpClient(), source_.address, 10), HasError(errTooManyDownloads));
}

TEST_F(HttpsSource, BasicAuthenticationOnlyWithAUserName) {
  serve("/fw/gateways/catalog.json", 200);
  ASSERT_THAT(source_.read(context_, httpClient(), source_.address, 10), IsOk());
  // The password stays empty: a user name alone is enough for the header to be sent, with the
  // colon still in place.
  source_.username = "tech";
  serve("/fw/gateways/catalog.json", 200);
  ASSERT_THAT(source_.read(context_, httpClient(), source_.address, 10), IsOk());
  const auto requests = received();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].authorization.has_value());
  EXPECT_EQ(requests[1].authorization, std::optional<std::string>("Basic dGVjaDo="));  // "tech:"
}

TEST_F(HttpsSource, SignedCatalogAndImagesBesideIt) {
  const std::string image = test::makeImage(0x0401, 0x1023);
  release entry = test::entryFor(image);
  signedCatalog arc = test::gatewayCatalog({entry});
  // gatewayCatalog fills in the gateways' family, so it has to be replaced before signing; a later
  // change would not be covered by the signature.
  arc.family = "orvell-arc-m";
  auto envelope = signCatalog(arc, key_.privateKey, test::at("2027-01-01T00:00:00Z"));
  ASSERT_THAT(envelope, IsOk());
  // Turns /fw/gateways/catalog.json into /fw/orvell-arc-m/catalog.json and names the family that
  // the signed catalog must match.
  auto adapted = sourceForDevice(source_, "0401");
  ASSERT_THAT(adapted, IsOk());
  serve("/fw/orvell-arc-m/catalog.json", 200, *envelope);
  auto loaded = loadCatalog(context_, sharedHttpClients(), *adapted);
  ASSERT_THAT(loaded, IsOk());
  EXPECT_EQ(loaded->schema, 2);
  EXPECT_EQ(loaded->releases, arc.releases);
  // The same catalog checked as the gateways' (the unadapted source) is refused.
  serve("/fw/gateways/catalog.json", 200, *envelope);
  // These bytes were accepted a moment ago, so the signature is not the reason for the refusal;
  // the family is. source_ names none, and that does not mean that any family will do.
  EXPECT_THAT(loadCatalog(context_, sharedHttpClients(), source_),
              HasMessage("Каталог предназначен для другого семейства приборов или канала"));

  entry.file = "Прибор ARC #1.bin";  // "#" is refused as a name: nothing is requested
  FileBuffer buffer;
  EXPECT_THAT(loadBIN(context_, sharedHttpClients(), *adapted, entry, buffer),
              HasMessage("Некорректное имя BIN в каталоге"));
  entry.file = "Прибор ARC 1.bin";
  // Just five bytes, not the image the entry was made from, and they are still returned: loadBIN
  // limits the size from above but does not compare the content with the entry's SHA-256. A caller
  // has to do that before using the image.
  serve("/fw/orvell-arc-m/Прибор ARC 1.bin", 200, "image");
  auto bin = loadBIN(context_, sharedHttpClients(), *adapted, entry, buffer);
  ASSERT_THAT(bin, IsOk());
  EXPECT_EQ(*bin, "image");
  const auto requests = received();
  // Two catalogs and one image; the name with "#" added no request, so the image is at index 2.
  ASSERT_EQ(requests.size(), 3u);
  // The spaces and Cyrillic letters of the name must reach the server as part of the path, with
  // nothing split off into a query.
  EXPECT_EQ(requests[2].path, "/fw/orvell-arc-m/Прибор ARC 1.bin");
  EXPECT_EQ(requests[2].query, "");
}

}  // namespace
}  // namespace kelvra
