// The local firmware API service as the tests script it through test::ApiServer: one whole
// exchange with the started publication, and the answers each kind of order makes. Raw HTTPS
// requests, so what is checked is what the service sent, not what a client made of it.
#include "support/api_server.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/json_read.h"
#include "base/time.h"
#include "support/environment.h"
#include "support/firmware.h"
#include "support/fixtures.h"

namespace kelvra {
namespace {

using test::ApiOrder;
using test::IsOk;

// Each test starts and ends with a reset service, because orders, tickets and the log live in the
// service process and would otherwise carry over. Requests go through post(), while faults and log
// reads go through server_.
class ApiServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = test::ApiServer::fromEnvironment();
    // Without the service's variables the tests are skipped, not failed, and server_ stays empty.
    if (!server) GTEST_SKIP() << server.error().message();
    server_.emplace(std::move(*server));
    ASSERT_THAT(server_->reset(), IsOk());
  }

  // GoogleTest runs this even after a skip in SetUp, hence the check. The result of the reset is
  // dropped, since the next SetUp resets again and asserts it.
  void TearDown() override {
    if (server_) static_cast<void>(server_->reset());
  }

  // A transport failure is recorded as a test failure and yields a default response, so callers
  // can go on to read the status and body.
  HttpResponse post(const std::string& operation, const std::string& body) const {
    HttpRequest request;
    request.method = "POST";
    request.url = server_->url() + "/" + operation;
    request.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}};
    request.body = body;
    const Context context;
    auto response = client_->send(context, request, 1 << 20);
    EXPECT_THAT(response, IsOk());
    return response ? std::move(*response) : HttpResponse{};
  }

  // Returns an empty string when the answer holds no ticket text, so a caller's next check fails
  // instead of the JSON access.
  std::string ticketFor(const release& entry) const {
    const auto answer = post("ticket", ticketBody(entry));
    EXPECT_EQ(answer.status, 200) << answer.body;
    auto json = parseStrictJSON(answer.body);
    if (!json || !json->contains("ticket") || !(*json)["ticket"].is_string()) return {};
    return (*json)["ticket"].get<std::string>();
  }

  // Written by hand because the service insists on this exact form: the same keys in another
  // order, or with spaces between them, get a 400.
  static std::string ticketBody(const release& entry) {
    return R"({"family":"gateways","pid":")" + entry.pid + R"(","sha256":")" + entry.sha256 +
           R"("})";
  }

  // A fatal assertion here leaves only this helper; the calling test carries on.
  void order(const ApiOrder& o) const { ASSERT_THAT(server_->order(o), IsOk()); }

  std::optional<test::ApiServer> server_;
  std::shared_ptr<const HttpClient> client_ = makeHttpClient(std::chrono::seconds(20));
  // What tools/make_api_publication.sh publishes for PID 0801.
  const std::string image_ = test::makeImage(0x0801, 0x1023);
  // Computed from image_, so it must stay declared after it: members are initialised in
  // declaration order.
  const release entry_ = test::entryFor(image_);
  const std::string check0801_ = R"({"family":"gateways","pid":"0801"})";
};

TEST_F(ApiServerTest, WholeExchangeServesThePublicationAndLogsIt) {
  const auto checked = post("check", check0801_);
  ASSERT_EQ(checked.status, 200) << checked.body;
  EXPECT_EQ(checked.header("Content-Type"), "application/json");
  auto json = parseStrictJSON(checked.body);
  ASSERT_THAT(json, IsOk());
  ASSERT_EQ((*json)["schema"], 1);
  ASSERT_TRUE((*json)["catalog"].is_object());
  // The catalog is serialised again from the parsed answer before its signature is checked against
  // the service's key, for the family and channel the service publishes.
  auto verified = verifyCatalog((*json)["catalog"].dump(), server_->key().publicKey, "gateways",
                                "test", nowUtc());
  ASSERT_THAT(verified, IsOk());
  EXPECT_EQ(verified->releases->front(), entry_);

  const std::string ticket = ticketFor(entry_);
  ASSERT_EQ(ticket.size(), 64u);
  const std::string downloadBody = R"({"ticket":")" + ticket + R"("})";
  const auto image = post("download", downloadBody);
  EXPECT_EQ(image.status, 200);
  EXPECT_EQ(image.header("Content-Type"), "application/octet-stream");
  EXPECT_TRUE(image.body == image_) << "the image differs from the published one";
  // Tickets are single use.
  EXPECT_EQ(post("download", downloadBody).status, 404);

  auto log = server_->requests();
  ASSERT_THAT(log, IsOk());
  // Four posts were made since the reset in SetUp; the control-port calls themselves do not show
  // up in the log.
  ASSERT_EQ(log->size(), 4u);
  const std::pair<const char*, std::string> want[] = {{"check", check0801_},
                                                      {"ticket", ticketBody(entry_)},
                                                      {"download", downloadBody},
                                                      {"download", downloadBody}};
  const int statuses[] = {200, 200, 200, 404};
  for (std::size_t i = 0; i < log->size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*log)[i].operation, want[i].first);
    EXPECT_EQ((*log)[i].body, want[i].second);
    EXPECT_EQ((*log)[i].status, statuses[i]);
    EXPECT_EQ((*log)[i].header("Cache-Control"), "no-store");
  }
  EXPECT_EQ((*log)[1].ticket, ticket);
}

// 404 stands for a well-formed request for something unpublished, 400 for a body not in the
// expected form. The digest case sends a real digest under PID 0802, showing that a ticket needs
// both to match.
TEST_F(ApiServerTest, RefusesWhatIsNotPublishedAndMalformedRequests) {
  const struct Case {
    const char* name;
    const char* operation;
    std::string body;
    int status;
  } cases[] = {
      {"PID without entries", "check", R"({"family":"gateways","pid":"0803"})", 404},
      {"unknown family", "check", R"({"family":"other","pid":"0801"})", 404},
      {"digest of another PID", "ticket",
       R"({"family":"gateways","pid":"0802","sha256":")" + entry_.sha256 + R"("})", 404},
      {"unknown ticket", "download", R"({"ticket":")" + std::string(64, 'a') + R"("})", 404},
      {"keys out of order", "check", R"({"pid":"0801","family":"gateways"})", 400},
      {"spaces in the body", "check", R"({"family": "gateways", "pid": "0801"})", 400},
      {"missing key", "ticket", R"({"family":"gateways","pid":"0801"})", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(post(c.operation, c.body).status, c.status);
  }
}

// Each case places an order, uses it up, and then expects one normal answer. With "status twice",
// times is 2, so two checks get 429 and the third gets 200. No reset happens between cases, so a
// leftover order would spoil the next one.
TEST_F(ApiServerTest, OrdersChangeTheNextAnswersOnly) {
  const struct Case {
    const char* name;
    ApiOrder order;
    int status;
    std::optional<std::string> contentType;
    std::function<bool(const std::string& body)> bodyOk;
  } cases[] = {
      {"status twice",
       {"check", "status", 2, 429},
       429,
       std::nullopt,
       [](const std::string& b) { return b.empty(); }},
      {"no Content-Type",
       {"check", "content-type"},
       200,
       std::nullopt,
       [](const std::string& b) { return !b.empty(); }},
      {"text/plain",
       {"check", "content-type", 1, 0, "text/plain"},
       200,
       "text/plain",
       [](const std::string& b) { return !b.empty(); }},
      {"schema 2",
       {"check", "schema", 1, 0, std::nullopt, 2},
       200,
       "application/json",
       [](const std::string& b) { return b.starts_with(R"({"schema":2,"catalog":{)"); }},
      {"extra key",
       {"check", "extra-key"},
       200,
       "application/json",
       [](const std::string& b) { return b.ends_with(R"(},"unexpected":"1"})"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    order(c.order);
    for (int i = 0; i < c.order.times; ++i) {
      const auto answer = post("check", check0801_);
      EXPECT_EQ(answer.status, c.status);
      // An expected nullopt matches only when the header is absent, not when it is empty.
      EXPECT_EQ(answer.header("Content-Type"), c.contentType);
      EXPECT_TRUE(c.bodyOk(answer.body)) << answer.body;
    }
    const auto normal = post("check", check0801_);
    EXPECT_EQ(normal.status, 200);
    EXPECT_EQ(normal.header("Content-Type"), "application/json");
  }
}

// Ticket faults are judged by the ticket answer and by what a download with that ticket then gets;
// download faults by comparing the received image with the published one.
TEST_F(ApiServerTest, TicketAndDownloadFaults) {
  const struct Case {
    const char* name;
    const char* fault;
    std::size_t ticketSize;
    bool expiresAt;
    int downloadStatus;
  } cases[] = {
      {"63 digits, which no download knows", "short-ticket", 63, true, 404},
      {"no expiry, still a good ticket", "no-expires-at", 64, false, 200},
      {"expired by the download", "expired-ticket", 64, true, 410},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    order({"ticket", c.fault});
    const auto answer = post("ticket", ticketBody(entry_));
    ASSERT_EQ(answer.status, 200);
    auto json = parseStrictJSON(answer.body);
    ASSERT_THAT(json, IsOk());
    // A missing ticket becomes an empty string, which the size check below reports.
    const std::string ticket = json->value("ticket", std::string());
    EXPECT_EQ(ticket.size(), c.ticketSize);
    EXPECT_EQ(json->contains("expires_at"), c.expiresAt);
    EXPECT_EQ(post("download", R"({"ticket":")" + ticket + R"("})").status, c.downloadStatus);
  }

  // The number is the expected change in image length. Only the first entry names std::pair, which
  // gives the list its element type.
  for (const auto& [fault, change] : {std::pair{"longer", 1}, {"shorter", -1}, {"altered", 0}}) {
    SCOPED_TRACE(fault);
    order({"download", fault});
    const auto image = post("download", R"({"ticket":")" + ticketFor(entry_) + R"("})");
    ASSERT_EQ(image.status, 200);
    // For "shorter", -1 converts to the largest std::size_t and the unsigned sum wraps round to
    // size() - 1.
    EXPECT_EQ(image.body.size(), image_.size() + change);
    EXPECT_FALSE(image.body == image_);
    // The first 1000 bytes must be intact, so the damage has to lie further into the image.
    EXPECT_EQ(image.body.substr(0, 1000), image_.substr(0, 1000));
  }
}

// The switch is tied to a download, so the check before it still sees the old catalog and the
// check after it sees the new one.
TEST_F(ApiServerTest, CatalogSwitchesAfterTheDownloadAndPublishedFilesUntilReset) {
  ApiOrder change{"download", "switch-catalog"};
  change.catalogFile = "changed.json";
  order(change);
  const std::string before = post("check", check0801_).body;
  EXPECT_EQ(post("download", R"({"ticket":")" + ticketFor(entry_) + R"("})").status, 200);
  const std::string after = post("check", check0801_).body;
  EXPECT_NE(before, after);
  // The old image is no longer listed.
  EXPECT_EQ(post("ticket", ticketBody(entry_)).status, 404);

  // The switched-to file is the one being served now, so making it missing turns the check into a
  // 404.
  ASSERT_THAT(server_->publish("gateways/changed.json", std::nullopt), IsOk());
  EXPECT_EQ(post("check", check0801_).status, 404);
  ASSERT_THAT(server_->reset(), IsOk());
  EXPECT_EQ(post("check", check0801_).body, before);
  auto operations = server_->operations();
  ASSERT_THAT(operations, IsOk());
  // The reset also emptied the log, leaving just the check made after it.
  EXPECT_EQ(*operations, std::vector<std::string>{"check"});
}

}  // namespace
}  // namespace kelvra
