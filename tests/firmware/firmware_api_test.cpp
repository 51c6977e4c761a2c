/*
 * Drives the firmware API client against a local HTTPS server. SetUp describes one service, one
 * device and one catalog entry; a test then queues signed catalogs, tickets and image bytes, calls
 * loadAPICatalog or loadAPIBIN, and compares the outcome with the requests the server recorded. A
 * complete image load goes check, ticket, download, check, and two answers for the same operation
 * are used up in the order they were queued. Loops over cases reset the server first, so that no
 * case is answered with what an earlier one left behind.
 */
#include "firmware/firmware_api.h"

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "support/firmware.h"
#include "support/fixtures.h"
#include "support/recording_client.h"
#include "support/test_server.h"

namespace kelvra {
namespace {

using test::HasError;
using test::HasMessage;
using test::IsOk;

// Sentences that several cases share, one per stage: badAnswer for a content type that does not
// fit the operation, badInfo for a check body that is not accepted, badTicket for a ticket body,
// and notIntact for downloaded bytes that do not match the entry.
constexpr const char* badAnswer = "Некорректный ответ сервера обновлений";
constexpr const char* badInfo = "Некорректные сведения о прошивке";
constexpr const char* badTicket = "Некорректное разрешение на загрузку";
constexpr const char* notIntact = "Загруженный BIN не прошёл проверку целостности";
// The client accepts 64 hexadecimal digits. The malformed tickets further down are cut from this
// one: substr(1) leaves 63 digits, and adding a g restores the length but not the alphabet.
const std::string goodTicket = std::string(64, 'a');

// The firmware API played by the local HTTPS test server: each test queues the answers of one
// exchange and then reads back what the client sent.
class FirmwareApi : public ::testing::Test {
 protected:
  // Without a usable server the skip returns from SetUp and the test body does not run. The public
  // key set here belongs to the private key envelopeOf signs with, so the catalogs pass the
  // signature check and a refusal comes from what the case changed.
  void SetUp() override {
    auto server = test::TestServer::fromEnvironment();
    if (!server) GTEST_SKIP() << server.error().message();
    server_ = std::move(*server);
    ASSERT_THAT(server_.reset(), IsOk());
    source_.baseAddress = server_.httpsUrl("/kelvra-firmware-api/v1");
    source_.channel = "test";
    source_.publicKey = key_.publicKey;
    source_.family = "gateways";
    source_.pid = "0801";
    image_ = std::string(442368, 'a');  // the client checks length and digest, not content
    // The file name is the digest with .bin added. The CRC is a fixed text that is not computed
    // from image_, so this entry suits loadAPIBIN but not a test that parses the image.
    entry_ = release{
        "0801", "", "", "1.23", sha256Hex(image_) + ".bin", 442368, sha256Hex(image_), "89A1897F"};
  }

  // Signs the entries as a catalog that expires in 2099. Passing another family keeps the
  // signature valid while making the catalog unfit for source_. A function returning a value
  // cannot use ASSERT, so a signing failure is recorded by EXPECT and an empty string goes back.
  std::string envelopeOf(std::vector<release> entries, std::string family = "gateways") {
    signedCatalog c = test::gatewayCatalog(std::move(entries), "2099-01-01T00:00:00Z");
    c.family = std::move(family);
    auto envelope = signCatalog(c, key_.privateKey, nowUtc());
    EXPECT_THAT(envelope, IsOk());
    return envelope ? *envelope : std::string();
  }
  // The outer object has its own schema number, 1, apart from the schema of the signed catalog
  // inside it, which the client reports as 2.
  std::string checkAnswer(std::vector<release> entries) {
    return R"({"schema":1,"catalog":)" + envelopeOf(std::move(entries)) + "}";
  }
  // Queues one answer for one operation. The ASSERT leaves this helper alone: if queueing fails,
  // the test is marked as failed but its body goes on. Image answers must name
  // application/octet-stream, because the default is the JSON type.
  void serve(const char* operation, int status, std::string body,
             std::string contentType = "application/json") {
    test::ServedAnswer answer;
    answer.path = std::string("/kelvra-firmware-api/v1/") + operation;
    answer.status = status;
    answer.body = std::move(body);
    answer.headers = {{"Content-Type", std::move(contentType)}};
    ASSERT_THAT(server_.queue(answer), IsOk());
  }
  void serveTicket(std::string json) { serve("ticket", 200, std::move(json)); }
  // Reduces each recorded path to what follows its last slash, so /kelvra-firmware-api/v1/check
  // becomes check and a whole exchange can be compared as a list of words.
  std::vector<std::string> operations() {
    std::vector<std::string> out;
    auto got = server_.requests();
    EXPECT_THAT(got, IsOk());
    if (got) {
      for (const auto& r : *got) out.push_back(r.path.substr(r.path.rfind('/') + 1));
    }
    return out;
  }

  test::TestServer server_;
  FirmwareApiService source_;
  const Ed25519KeyPair key_ = test::testKey();
  std::string image_;
  release entry_;
  const Context context_;
};

// The full successful exchange. The second check after the download confirms that the catalog
// still holds the chosen entry before the image is handed over.
TEST_F(FirmwareApi, OneImageCostsCheckTicketDownloadCheck) {
  // Shares the file and digest with entry_, so the client has to tell the two apart by their other
  // fields, such as the PID.
  const release other{"0802", "", "", "1.0", entry_.file, 442368, entry_.sha256, "00000000"};
  serve("check", 200, checkAnswer({entry_, other}));
  serveTicket(R"({"schema":1,"ticket":")" + goodTicket +
              R"(","expires_at":"2020-01-01T00:00:00Z"})");
  serve("download", 200, image_, "application/octet-stream");
  // The same entries in the opposite order: a reordered catalog does not count as a changed one.
  serve("check", 200, checkAnswer({other, entry_}));
  auto got = loadAPIBIN(context_, sharedHttpClients(), source_, entry_);
  ASSERT_THAT(got, IsOk());  // an expiry in the past is the service's business, not ours
  EXPECT_EQ(*got, image_);
  EXPECT_EQ(operations(), (std::vector<std::string>{"check", "ticket", "download", "check"}));

  const auto requests = *server_.requests();
  EXPECT_EQ(requests[0].body, R"({"family":"gateways","pid":"0801"})");
  // The ticket is asked for by digest, which ties it to exact bytes rather than to a version or a
  // file name. The download that follows sends the ticket alone.
  EXPECT_EQ(requests[1].body,
            R"({"family":"gateways","pid":"0801","sha256":")" + entry_.sha256 + R"("})");
  EXPECT_EQ(requests[2].body, R"({"ticket":")" + goodTicket + R"("})");
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.contentType, std::optional<std::string>("application/json"));
    // A stored answer could hide a catalog change between the two checks, so the header is
    // expected on the ticket and download calls as well as on both checks.
    EXPECT_EQ(r.header("Cache-Control"), std::optional<std::string>("no-store"));
  }
  EXPECT_EQ(requests[0].header("Accept"), std::optional<std::string>("application/json"));
  EXPECT_EQ(requests[2].header("Accept"), std::optional<std::string>("application/octet-stream"));
}

// Maps one check answer to a catalog or a fixed sentence. Success covers two empty outcomes: a
// catalog without this PID and a 404. The content type is compared without regard to letter case
// or parameters, and a wrong one is refused even when the body is valid.
TEST_F(FirmwareApi, CatalogFromCheck) {
  const release other{"0802", "", "", "1.0", entry_.file, 442368, entry_.sha256, "00000000"};
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string contentType;
    std::size_t entries;         // when it succeeds
    const char* message;         // nullptr: success
    bool decodingCause = false;  // the decoder's own error stays behind the fixed sentence
  } cases[] = {
      {"entries of other PIDs are dropped", 200, checkAnswer({other, entry_}), "application/json",
       1, nullptr},
      {"charset parameter and capitals", 200, checkAnswer({entry_}),
       "Application/JSON; charset=utf-8", 1, nullptr},
      {"nothing for this PID", 200, checkAnswer({other}), "application/json", 0, nullptr},
      {"not published", 404, "", "application/json", 0, nullptr},
      {"text/plain", 200, checkAnswer({entry_}), "text/plain", 0, badAnswer},
      {"octet-stream", 200, checkAnswer({entry_}), "application/octet-stream", 0, badAnswer},
      {"unparsable content type", 200, checkAnswer({entry_}), "json", 0, badAnswer},
      {"extra key", 200, R"({"schema":1,"note":"x","catalog":)" + envelopeOf({entry_}) + "}",
       "application/json", 0, badInfo, true},
      {"schema 2", 200, R"({"schema":2,"catalog":)" + envelopeOf({entry_}) + "}",
       "application/json", 0, badInfo},
      {"signed for another family", 200,
       R"({"schema":1,"catalog":)" + envelopeOf({}, "orvell-arc-m") + "}", "application/json", 0,
       "Каталог предназначен для другого семейства приборов или канала"},
      {"catalog changed", 409, "", "application/json", 0,
       "Каталог изменился. Нажмите «Проверить» и повторите обновление"},
      {"ticket expired", 410, "", "application/json", 0,
       "Разрешение на загрузку истекло. Повторите обновление"},
      {"too many downloads", 429, "", "application/json", 0,
       "Слишком много загрузок. Повторите попытку позже"},
      {"server error", 500, "", "application/json", 0,
       "Не удалось обратиться к серверу обновлений. Повторите попытку позже"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_THAT(server_.reset(), IsOk());
    serve("check", c.status, c.body, c.contentType);
    auto got = loadAPICatalog(context_, sharedHttpClients(), source_);
    if (c.message != nullptr) {
      EXPECT_THAT(got, HasMessage(c.message));
      // EXPECT_THAT does not stop the test, so !got guards the call to error(). The cause has to
      // mention note, the stray key, while the message shown stays the general sentence.
      if (c.decodingCause && !got) {
        ASSERT_NE(got.error().cause(), nullptr);
        EXPECT_NE(got.error().cause()->message().find("note"), std::string::npos)
            << got.error().cause()->message();
      }
      continue;
    }
    ASSERT_THAT(got, IsOk());
    // Holds for the 404 case too: the empty catalog made without a body also reports schema 2.
    EXPECT_EQ(got->schema, 2);
    ASSERT_EQ(got->releases->size(), c.entries);
    if (c.entries == 1) {
      EXPECT_EQ(got->releases->front(), entry_);
    }
  }
  // The same statuses again, now matched as error values, which callers can test for without
  // comparing sentences.
  serve("check", 409, "");
  EXPECT_THAT(loadAPICatalog(context_, sharedHttpClients(), source_), HasError(errCatalogChanged));
  serve("check", 429, "");
  EXPECT_THAT(loadAPICatalog(context_, sharedHttpClients(), source_), HasError(errTooManyDownloads));
}

TEST_F(FirmwareApi, TheImageComesThroughTheDownloadClient) {
  // The calls reach the local server; the download goes to a client that fails, whose error
  // must come back whole, and whose record shows what was asked of it.
  serve("check", 200, checkAnswer({entry_}));
  serveTicket(R"({"schema":1,"ticket":")" + goodTicket +
              R"(","expires_at":"2099-01-01T00:00:00Z"})");
  const test::RecordingClient downloads(fail("Соединение разорвано"));
  // The first client carries the API calls and the second the image download, which is why the
  // local server sees just the check and the ticket.
  const HttpClients network{httpClient(), downloads};
  EXPECT_THAT(loadAPIBIN(context_, network, source_, entry_), HasMessage("Соединение разорвано"));
  // No second check follows a failed download.
  EXPECT_EQ(operations(), (std::vector<std::string>{"check", "ticket"}));
  const auto sent = downloads.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_TRUE(sent[0].url.ends_with("/kelvra-firmware-api/v1/download")) << sent[0].url;
  EXPECT_EQ(sent[0].body, R"({"ticket":")" + goodTicket + R"("})");
}

// An address or device that does not qualify is refused locally. A lone question mark with nothing
// after it already counts as a query, and a user name or a password is refused even when the other
// one is empty.
TEST_F(FirmwareApi, AddressesAndCredentialsAreCheckedBeforeAnyRequest) {
  struct Case {
    const char* name;
    std::string address;
    std::string username;
    std::string password;
  } cases[] = {
      {"user name", source_.baseAddress, "tech", ""},
      {"password", source_.baseAddress, "", "secret"},
      {"plain http", "http://127.0.0.1:1/kelvra-firmware-api/v1", "", ""},
      {"query", source_.baseAddress + "?", "", ""},
      {"fragment", source_.baseAddress + "#x", "", ""},
      {"user information", "https://u@127.0.0.1:1/v1", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirmwareApiService s = source_;
    s.baseAddress = c.address;
    s.username = c.username;
    s.password = c.password;
    EXPECT_THAT(loadAPICatalog(context_, sharedHttpClients(), s),
                HasMessage("Укажите публичный HTTPS-адрес API без учётных данных"));
  }
  // An empty PID and a family the API does not serve end in the same sentence, since in both cases
  // there is no device to ask for.
  FirmwareApiService noDevice = source_;
  noDevice.pid.clear();
  EXPECT_THAT(loadAPICatalog(context_, sharedHttpClients(), noDevice),
              HasMessage("Для запроса прошивки выберите подключённый прибор"));
  noDevice = source_;
  noDevice.family = "orvell-qs";
  EXPECT_THAT(loadAPICatalog(context_, sharedHttpClients(), noDevice),
              HasMessage("Для запроса прошивки выберите подключённый прибор"));
  EXPECT_THAT(firmwareAPIPost(context_, sharedHttpClients(), source_, "status", {}, 10),
              HasMessage("Неизвестная операция API"));
  // Covers the whole test at once: none of the refused calls above reached the server.
  EXPECT_TRUE(operations().empty());
}

// The slashes are dropped before the operation is appended; otherwise the path would contain empty
// segments. A 404 is enough as an answer because it counts as success and needs no body.
TEST_F(FirmwareApi, TrailingSlashesGiveTheSameAddress) {
  source_.baseAddress += "///";
  serve("check", 404, "");
  EXPECT_THAT(loadAPICatalog(context_, sharedHttpClients(), source_), IsOk());
  const auto requests = *server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/kelvra-firmware-api/v1/check");
}

TEST_F(FirmwareApi, TicketsAndDownloads) {
  const std::string ticketAnswer =
      R"({"schema":1,"ticket":")" + goodTicket + R"(","expires_at":"2099-01-01T00:00:00Z"})";
  // One changed byte at an unchanged length, so the digest is what gives it away.
  std::string altered = image_;
  altered[1000] = 'b';
  // Each case breaks one step of the exchange. A download one byte too long hits the size limit
  // and gets that message, while one byte too short stays under the limit and fails the integrity
  // check. In the last case only the version differs, 1.24 against 1.23, which shows that equal
  // bytes are not enough: the entry itself must be unchanged.
  struct Case {
    const char* name;
    std::string ticket;
    std::string download;
    std::string downloadType;
    std::string finalCheck;  // empty: not reached
    const char* message;
  } cases[] = {
      {"ticket of 63 digits",
       R"({"schema":1,"ticket":")" + goodTicket.substr(1) +
           R"(","expires_at":"2099-01-01T00:00:00Z"})",
       "", "", "", badTicket},
      {"non-hex ticket",
       R"({"schema":1,"ticket":")" + goodTicket.substr(1) +
           R"(g","expires_at":"2099-01-01T00:00:00Z"})",
       "", "", "", badTicket},
      {"no expiry", R"({"schema":1,"ticket":")" + goodTicket + R"("})", "", "", "", badTicket},
      {"zero expiry",
       R"({"schema":1,"ticket":")" + goodTicket + R"(","expires_at":"0001-01-01T00:00:00Z"})", "",
       "", "", badTicket},
      {"ticket schema 2",
       R"({"schema":2,"ticket":")" + goodTicket + R"(","expires_at":"2099-01-01T00:00:00Z"})", "",
       "", "", badTicket},
      {"download one byte longer", ticketAnswer, image_ + "a", "application/octet-stream", "",
       "Файл превышает допустимый размер"},
      {"download one byte shorter", ticketAnswer, image_.substr(1), "application/octet-stream", "",
       notIntact},
      {"download altered", ticketAnswer, altered, "application/octet-stream", "", notIntact},
      {"download as JSON", ticketAnswer, image_, "application/json", "", badAnswer},
      {"catalog changed after the download", ticketAnswer, image_, "application/octet-stream",
       checkAnswer(
           {release{"0801", "", "", "1.24", entry_.file, 442368, entry_.sha256, "89A1897F"}}),
       "Каталог изменился. Нажмите «Проверить» и повторите обновление"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_THAT(server_.reset(), IsOk());
    serve("check", 200, checkAnswer({entry_}));
    serveTicket(c.ticket);
    // Empty texts queue nothing, as the client is expected to give up before it asks for them.
    if (!c.download.empty()) serve("download", 200, c.download, c.downloadType);
    if (!c.finalCheck.empty()) serve("check", 200, c.finalCheck);
    auto got = loadAPIBIN(context_, sharedHttpClients(), source_, entry_);
    EXPECT_THAT(got, HasMessage(c.message));
  }
  // The entry vanishes after a download that was intact. The bytes already received are still
  // withheld, and the error is the same value as for a 409.
  ASSERT_THAT(server_.reset(), IsOk());
  serve("check", 200, checkAnswer({entry_}));
  serve("ticket", 200, ticketAnswer);
  serve("download", 200, image_, "application/octet-stream");
  serve("check", 200, checkAnswer({}));
  EXPECT_THAT(loadAPIBIN(context_, sharedHttpClients(), source_, entry_), HasError(errCatalogChanged));
}

// Three ways to lose the entry: its PID is not the one the source asks for, the catalog comes back
// empty, or the answer is 404. The first is refused without a request, which is why two checks are
// recorded for three calls.
TEST_F(FirmwareApi, CatalogMustStillHoldTheChosenEntry) {
  release otherPid = entry_;
  otherPid.pid = "0802";
  EXPECT_THAT(loadAPIBIN(context_, sharedHttpClients(), source_, otherPid), HasError(errCatalogChanged));
  serve("check", 200, checkAnswer({}));  // nothing published for this PID any more
  EXPECT_THAT(loadAPIBIN(context_, sharedHttpClients(), source_, entry_), HasError(errCatalogChanged));
  serve("check", 404, "");
  EXPECT_THAT(loadAPIBIN(context_, sharedHttpClients(), source_, entry_), HasError(errCatalogChanged));
  EXPECT_EQ(operations(), (std::vector<std::string>{"check", "check"}));  // no ticket asked
}

}  // namespace
}  // namespace kelvra
