// The platform's HttpClient against the local HTTPS test server and proxy that scripts/test
// starts (tools/https_test_server.cpp, tinyproxy). Shared by both backends: the same file runs
// natively against libcurl and under Wine against WinHTTP.
#include "base/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "base/crypto.h"
#include "base/text.h"
#include "base/url.h"
#include "support/environment.h"
#include "support/fixtures.h"
#include "support/test_server.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test::HasError;
using test::IsOk;
using test::ReceivedRequest;
using test::ServedAnswer;
using Clock = std::chrono::steady_clock;

constexpr std::size_t bodyLimit = 1 << 20;

// A body whose every position differs from its neighbours, so a lost or repeated chunk shows.
std::string patterned(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return out;
}

std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Both backends start with this check, so what it lets through and what it refuses is what
// either platform sends.
TEST(CheckRequest, RefusesWhatABackendWouldSendDifferently) {
  constexpr const char* header = "Недопустимый заголовок запроса";
  constexpr const char* method = "Недопустимый метод запроса";
  constexpr const char* userInfo = "Адрес сервера не должен содержать имя пользователя или пароль";
  constexpr const char* scheme = "Поддерживаются только адреса https:// и http://";
  constexpr const char* port = "Некорректный номер порта в адресе";
  constexpr const char* credentials = "Имя пользователя или пароль для сервера содержат";
  const std::string url = "https://example.org/x";
  using Headers = std::vector<std::pair<std::string, std::string>>;
  using Auth = std::optional<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    HttpRequest request;
    const char* refusal;  // the start of the error, or nullptr when the request may be sent
  } cases[] = {
      {"plain GET", {.url = url}, nullptr},
      {"POST with a body", {.method = "POST", .url = url, .body = "x"}, nullptr},
      {"plain http stays allowed for tests", {.url = "http://127.0.0.1:8080/x"}, nullptr},
      {"every token character in a header name",
       {.url = url, .headers = Headers{{"X-!#$%&'*+-.^_`|~09az", "v"}}},
       nullptr},
      {"tab and visible ASCII in a value",
       {.url = url, .headers = Headers{{"X-A", "a\tb ~!\"(),/:;<=>?@[\\]{}"}}},
       nullptr},
      {"empty value", {.url = url, .headers = Headers{{"X-A", ""}}}, nullptr},
      {"colon, space and Cyrillic in a basic-auth password",
       {.url = url, .basicAuth = Auth{{"user", "p:ss w0rd Ж"}}},
       nullptr},
      {"CR LF in a value would smuggle in a header",
       {.url = url, .headers = Headers{{"X-A", "1\r\nX-Injected: 1"}}},
       header},
      {"bare LF in a value", {.url = url, .headers = Headers{{"X-A", "1\nX-B: 2"}}}, header},
      {"bare CR in a value", {.url = url, .headers = Headers{{"X-A", "1\r2"}}}, header},
      {"NUL in a value would cut it or vanish",
       {.url = url, .headers = Headers{{"X-A", std::string("a\0b", 3)}}},
       header},
      {"escape byte in a value", {.url = url, .headers = Headers{{"X-A", "a\x1b[2J"}}}, header},
      {"DEL in a value", {.url = url, .headers = Headers{{"X-A", "a\x7f"}}}, header},
      {"UTF-8 in a value", {.url = url, .headers = Headers{{"X-A", "Шлюз"}}}, header},
      {"Latin-1 byte in a value", {.url = url, .headers = Headers{{"X-A", "caf\xe9"}}}, header},
      {"empty name", {.url = url, .headers = Headers{{"", "v"}}}, header},
      {"space in a name", {.url = url, .headers = Headers{{"X A", "v"}}}, header},
      {"colon in a name would move the value",
       {.url = url, .headers = Headers{{"X:A", "v"}}},
       header},
      {"separator in a name", {.url = url, .headers = Headers{{"X(A)", "v"}}}, header},
      {"NUL in a name", {.url = url, .headers = Headers{{std::string("X\0A", 3), "v"}}}, header},
      {"CR LF in a name", {.url = url, .headers = Headers{{"X-A\r\nX-B", "v"}}}, header},
      {"UTF-8 in a name", {.url = url, .headers = Headers{{"X-Ж", "v"}}}, header},
      {"a bad header after good ones",
       {.url = url, .headers = Headers{{"X-A", "1"}, {"X-B", "2\n"}}},
       header},
      {"PUT is not offered", {.method = "PUT", .url = url}, method},
      {"methods are case-sensitive", {.method = "get", .url = url}, method},
      {"empty method", {.method = "", .url = url}, method},
      {"method with a trailing space", {.method = "GET ", .url = url}, method},
      {"user and password in the address", {.url = "https://kelvra:pw@example.org/x"}, userInfo},
      {"user alone in the address", {.url = "https://kelvra@example.org/x"}, userInfo},
      {"empty user information", {.url = "https://@example.org/x"}, userInfo},
      {"another scheme", {.url = "ftp://example.org/x"}, scheme},
      {"no host", {.url = "https:///x"}, scheme},
      {"port above 65535", {.url = "https://example.org:65536/x"}, port},
      {"port zero", {.url = "https://example.org:0/x"}, port},
      {"unparseable address with a password names no part of it",
       {.url = "https://kelvra:Sekret/7@example.org/x"},
       "Некорректный адрес запроса"},
      {"NUL in a basic-auth password would cut it short",
       {.url = url, .basicAuth = Auth{{"user", std::string("Sekret\0x", 8)}}},
       credentials},
      {"line break in a basic-auth password",
       {.url = url, .basicAuth = Auth{{"user", "Sekret\r\n"}}},
       credentials},
      {"colon in a basic-auth user name would move the split",
       {.url = url, .basicAuth = Auth{{"us:er", "Sekret"}}},
       credentials},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = checkRequest(c.request);
    if (c.refusal == nullptr) {
      EXPECT_THAT(checked, IsOk());
      continue;
    }
    ASSERT_FALSE(checked);
    const std::string message = checked.error().message();
    EXPECT_TRUE(message.starts_with(c.refusal)) << message;
    EXPECT_EQ(message.find("Sekret"), std::string::npos) << message;
  }
}

TEST(ParseResponseHeaders, TakesTheLastResponsesHeaderLines) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    std::string block;
    Headers headers;
  } cases[] = {
      {"status line alone", "HTTP/1.1 204 No Content\r\n\r\n", {}},
      {"names and values in order, duplicates kept",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n\r\n",
       {{"Content-Type", "text/plain"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}},
      {"blanks around names and values go, inner ones stay",
       "HTTP/1.1 200 OK\r\nX-A:   one  two \t\r\nX-B :v\r\n",
       {{"X-A", "one  two"}, {"X-B", "v"}}},
      {"colons after the first belong to the value",
       "HTTP/1.1 302 Found\r\nLocation: https://h:8443/a?b=c:d\r\n",
       {{"Location", "https://h:8443/a?b=c:d"}}},
      {"empty value",
       "HTTP/1.1 200 OK\r\nX-Empty:\r\nX-Blank:   \r\n",
       {{"X-Empty", ""}, {"X-Blank", ""}}},
      {"lines ending in LF alone",
       "HTTP/1.1 200 OK\nX-A: 1\nX-B: 2\n",
       {{"X-A", "1"}, {"X-B", "2"}}},
      {"last line without a line end", "HTTP/1.1 200 OK\r\nX-A: 1", {{"X-A", "1"}}},
      {"folded lines continue the value with one space",
       "HTTP/1.1 200 OK\r\nX-A: one\r\n   two\r\n\tthree\r\nX-B: 2\r\n",
       {{"X-A", "one two three"}, {"X-B", "2"}}},
      {"fold onto an empty value adds no leading space",
       "HTTP/1.1 200 OK\r\nX-A:\r\n two\r\n",
       {{"X-A", "two"}}},
      {"blank folded line adds nothing",
       "HTTP/1.1 200 OK\r\nX-A: one\r\n \t \r\n",
       {{"X-A", "one"}}},
      {"fold before any header is dropped",
       "HTTP/1.1 200 OK\r\n stray\r\nX-A: 1\r\n",
       {{"X-A", "1"}}},
      {"line without a colon is skipped",
       "HTTP/1.1 200 OK\r\nX-A: 1\r\nnot a header\r\nX-B: 2\r\n",
       {{"X-A", "1"}, {"X-B", "2"}}},
      {"continuation of a skipped line is not glued onto the header before",
       "HTTP/1.1 200 OK\r\nX-A: 1\r\nnot a header\r\n more\r\n",
       {{"X-A", "1"}}},
      {"empty name is skipped with its continuation",
       "HTTP/1.1 200 OK\r\n: orphan\r\n more\r\n \t: blank\r\nX-A: 1\r\n",
       {{"X-A", "1"}}},
      {"an interim 100 Continue does not lend its headers",
       "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\nHTTP/1.1 200 OK\r\nX-Final: 2\r\n\r\n",
       {{"X-Final", "2"}}},
      {"fold right after a new status line is dropped",
       "HTTP/1.1 100 Continue\r\nX-A: 1\r\n\r\nHTTP/1.1 200 OK\r\n more\r\n",
       {}},
      {"NUL and UTF-8 in a value are kept as sent",
       "HTTP/1.1 200 OK\r\nX-A: a\0b\r\nX-B: Шлюз\r\n"s,
       {{"X-A", std::string("a\0b", 3)}, {"X-B", "Шлюз"}}},
      {"empty block", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseResponseHeaders(c.block), c.headers);
  }
}

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = test::TestServer::fromEnvironment();
    if (!server) GTEST_SKIP() << server.error().message();
    server_.emplace(std::move(*server));
    ASSERT_THAT(server_->reset(), IsOk());
  }

  // Answers still held back end now, so a failed test leaves no busy worker behind.
  void TearDown() override {
    if (server_) static_cast<void>(server_->reset());
  }

  Result<HttpResponse> send(const HttpRequest& request, std::size_t limit = bodyLimit) const {
    const Context context;
    return client_->send(context, request, limit);
  }

  Result<HttpResponse> get(const std::string& url, std::size_t limit = bodyLimit) const {
    HttpRequest request;
    request.url = url;
    return send(request, limit);
  }

  std::vector<ReceivedRequest> received() const {
    auto requests = server_->requests();
    EXPECT_THAT(requests, IsOk());
    return requests ? std::move(*requests) : std::vector<ReceivedRequest>();
  }

  void queue(const ServedAnswer& answer) const { ASSERT_THAT(server_->queue(answer), IsOk()); }

  // A developer's own proxy settings must not reroute these requests.
  test::ScopedEnv httpsProxy_{"HTTPS_PROXY", std::nullopt};
  test::ScopedEnv httpsProxyLower_{"https_proxy", std::nullopt};
  test::ScopedEnv httpProxy_{"HTTP_PROXY", std::nullopt};
  test::ScopedEnv httpProxyLower_{"http_proxy", std::nullopt};
  test::ScopedEnv noProxy_{"NO_PROXY", std::nullopt};
  test::ScopedEnv noProxyLower_{"no_proxy", std::nullopt};
  std::optional<test::TestServer> server_;
  std::unique_ptr<HttpClient> client_ = makeHttpClient(10s);
};

TEST_F(HttpTest, AnswersComeBackAsTheServerSentThem) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  } cases[] = {
      {"plain 200 with a body", 200, "catalog bytes", {{"X-Kelvra-Test", "one"}}},
      {"empty body", 200, "", {}},
      {"404 is an answer, not an error", 404, "no such file", {}},
      {"429 is an answer and keeps Retry-After", 429, "slow down", {{"Retry-After", "30"}}},
      {"500 is an answer", 500, "broken", {}},
      {"NUL and UTF-8 bytes survive", 200, std::string("a\0b\xd0\x96\r\nz", 7), {}},
      {"body of many network reads", 200, patterned(700000), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_THAT(server_->reset(), IsOk());
    queue({.path = "/answer", .status = c.status, .headers = c.headers, .body = c.body});
    auto response = get(server_->httpsUrl("/answer"));
    ASSERT_THAT(response, IsOk());
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, c.body);
    for (const auto& [name, value] : c.headers) {
      // Header names compare without regard to case.
      EXPECT_EQ(response->header(asciiUpper(name)), value) << name;
    }
    const auto seen = received();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/answer");
  }
}

TEST_F(HttpTest, RedirectIsTheAnswerAndIsNeverFollowed) {
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    ASSERT_THAT(server_->reset(), IsOk());
    const std::string target = server_->httpsUrl("/moved");
    queue({.path = "/start", .status = status, .headers = {{"Location", target}}});
    // Were the redirect followed, this answer would be taken and logged.
    queue({.path = "/moved", .body = "followed"});
    auto response = get(server_->httpsUrl("/start"));
    ASSERT_THAT(response, IsOk());
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(response->header("Location"), target);
    const auto seen = received();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/start");
  }
}

TEST_F(HttpTest, BodyLimitKeepsOneByteMoreThanTheLimit) {
  struct Case {
    const char* name;
    std::size_t served;
    std::size_t limit;
    std::size_t kept;
  } cases[] = {
      {"exactly the limit is whole", 1000, 1000, 1000},
      {"one byte over is reported as limit + 1", 1001, 1000, 1001},
      {"far over still keeps only limit + 1", 600000, 1000, 1001},
      {"over the limit across many reads", 600000, 300000, 300001},
      {"zero limit and an empty body", 0, 0, 0},
      {"zero limit and one byte", 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_THAT(server_->reset(), IsOk());
    const std::string body = patterned(c.served);
    queue({.path = "/sized", .body = body});
    auto response = get(server_->httpsUrl("/sized"), c.limit);
    ASSERT_THAT(response, IsOk());
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body.size(), c.kept);
    EXPECT_EQ(response->body, body.substr(0, c.kept));
  }
}

TEST_F(HttpTest, BasicAuthIsSentOnlyWhenSet) {
  struct Case {
    const char* name;
    std::optional<std::pair<std::string, std::string>> auth;
    std::optional<std::string> header;
  } cases[] = {
      {"no credentials, no header", std::nullopt, std::nullopt},
      {"user and password", std::pair{"user", "secret"}, "Basic dXNlcjpzZWNyZXQ="},
      {"empty password is sent as user:", std::pair{"user", ""}, "Basic dXNlcjo="},
      {"colon and space in the password", std::pair{"kelvra", "p:ss w0rd"},
       "Basic a2VsdnJhOnA6c3MgdzByZA=="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_THAT(server_->reset(), IsOk());
    HttpRequest request;
    request.url = server_->httpsUrl("/private");
    request.basicAuth = c.auth;
    auto response = send(request);
    ASSERT_THAT(response, IsOk());
    EXPECT_EQ(response->status, 404);
    const auto seen = received();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].authorization, c.header);
  }
}

TEST_F(HttpTest, RequestArrivesIntact) {
  const auto base = parseUrl(server_->httpsUrl("/files/index.json"));
  ASSERT_THAT(base, IsOk());
  struct Case {
    const char* name;
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string path;
    std::string query;
    std::optional<std::string> contentType;
  } cases[] = {
      {"POST with JSON and a custom header",
       "POST",
       server_->httpsUrl("/api/check"),
       {{"Content-Type", "application/json; charset=utf-8"}, {"X-Kelvra-Serial", "1234567890"}},
       R"({"name":"Шлюз","n":1})",
       "/api/check",
       "",
       "application/json; charset=utf-8"},
      {"POST without Content-Type gets none added",
       "POST",
       server_->httpsUrl("/raw"),
       {},
       std::string("raw\0bytes", 9),
       "/raw",
       "",
       std::nullopt},
      {"empty POST", "POST", server_->httpsUrl("/empty"), {}, "", "/empty", "", std::nullopt},
      {"large POST body",
       "POST",
       server_->httpsUrl("/large"),
       {{"Content-Type", "application/octet-stream"}},
       patterned(300000),
       "/large",
       "",
       "application/octet-stream"},
      {"GET keeps its query and headers",
       "GET",
       server_->httpsUrl("/list?channel=test&name=%D0%96"),
       {{"X-Kelvra-Serial", "42"}},
       "",
       "/list",
       "channel=test&name=%D0%96",
       std::nullopt},
      {"header edges the check lets through arrive as given",
       "GET",
       server_->httpsUrl("/edges"),
       {{"X-Tab", "a\tb"}, {"X-!#$%&'*+-.^_`|~", "token"}},
       "",
       "/edges",
       "",
       std::nullopt},
      {"space and Cyrillic in a file name are percent-encoded",
       "GET",
       resolveFile(*base, "прошивка 1.0.bin").toString(),
       {},
       "",
       "/files/прошивка 1.0.bin",
       "",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_THAT(server_->reset(), IsOk());
    HttpRequest request;
    request.method = c.method;
    request.url = c.url;
    request.headers = c.headers;
    request.body = c.body;
    auto response = send(request);
    ASSERT_THAT(response, IsOk());
    const auto seen = received();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, c.method);
    EXPECT_EQ(seen[0].path, c.path);
    EXPECT_EQ(seen[0].query, c.query);
    EXPECT_EQ(seen[0].body, c.body);
    EXPECT_EQ(seen[0].contentType, c.contentType);
    for (const auto& [name, value] : c.headers) EXPECT_EQ(seen[0].header(name), value) << name;
  }
}

TEST_F(HttpTest, StalledServerEndsByTheTimeLimit) {
  struct Case {
    const char* name;
    ServedAnswer answer;
  } cases[] = {
      {"silent after accepting the connection", {.path = "/stall", .delayMs = 30000}},
      // A limit on each read alone would never end this one.
      {"body trickling in forever", {.path = "/stall", .body = patterned(500), .trickleMs = 100}},
  };
  const auto quick = makeHttpClient(1500ms);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_THAT(server_->reset(), IsOk());
    queue(c.answer);
    HttpRequest request;
    request.url = server_->httpsUrl("/stall");
    const Context context;
    const auto start = Clock::now();
    auto response = quick->send(context, request, bodyLimit);
    const auto took = since(start);
    ASSERT_FALSE(response) << "status " << response->status;
    EXPECT_TRUE(response.error().message().starts_with("Сервер не ответил вовремя"))
        << response.error().message();
    EXPECT_FALSE(is(response.error(), errCancelled));
    EXPECT_GE(took, 1000ms);
    EXPECT_LT(took, 5000ms);
  }
}

TEST_F(HttpTest, ContextDeadlineEndsTheExchangeWhenSooner) {
  queue({.path = "/stall", .delayMs = 30000});
  HttpRequest request;
  request.url = server_->httpsUrl("/stall");
  const Context root;
  const Context context(root, Clock::now() + 700ms);
  const auto start = Clock::now();
  auto response = client_->send(context, request, bodyLimit);
  const auto took = since(start);
  EXPECT_THAT(response, HasError(errDeadline));
  EXPECT_LT(took, 4000ms);
}

TEST_F(HttpTest, FinishedContextSendsNothing) {
  struct Case {
    const char* name;
    bool cancel;
    const ErrorIdentity& expected;
  } cases[] = {
      {"cancelled before the call", true, errCancelled},
      {"deadline already passed", false, errDeadline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context root;
    const Context context(root, c.cancel ? Clock::now() + 1h : Clock::now() - 1ms);
    if (c.cancel) root.cancel();
    HttpRequest request;
    request.url = server_->httpsUrl("/never");
    EXPECT_THAT(client_->send(context, request, bodyLimit), HasError(c.expected));
  }
  EXPECT_TRUE(received().empty());
}

TEST_F(HttpTest, CancelWakesTheExchangeAtOnce) {
  // Neither answer ends within the test by itself: a body of 100 s, and a server silent for
  // 30 s, where the client has nothing to wake up for but the cancellation. The cancellation
  // comes from the caller's parent context, as the window's Cancel button will send it.
  struct Case {
    const char* name;
    ServedAnswer answer;
  } cases[] = {
      {"a download in progress", {.path = "/slow", .body = patterned(1000), .trickleMs = 100}},
      {"a server that says nothing", {.path = "/stall", .delayMs = 30000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_THAT(server_->reset(), IsOk());
    queue(c.answer);
    HttpRequest request;
    request.url = server_->httpsUrl(c.answer.path);
    Context parent;
    const Context context(parent, Clock::now() + 1h);
    std::atomic<Clock::rep> cancelledAt{0};
    std::jthread canceller([&] {
      const Context waiting;
      // Cancel only once the server has the request, so it is an exchange in progress that
      // ends. No assertions on this thread: the server is only asked, its answer judged below.
      const auto answering = [&] {
        const auto seen = server_->requests();
        return seen && !seen->empty();
      };
      for (int i = 0; i < 100 && !answering(); ++i) waiting.sleepFor(100ms);
      waiting.sleepFor(300ms);
      cancelledAt = Clock::now().time_since_epoch().count();
      parent.cancel();
    });
    auto response = client_->send(context, request, bodyLimit);
    const auto returnedAt = Clock::now();
    canceller.join();
    EXPECT_THAT(response, HasError(errCancelled));
    const auto latency = returnedAt - Clock::time_point(Clock::duration(cancelledAt.load()));
    EXPECT_LT(latency, 2000ms);
    EXPECT_EQ(received().size(), 1u);
  }
}

TEST_F(HttpTest, OneClientServesTwoThreadsAtOnce) {
  // Both answers wait a while before the server says anything, so the two exchanges are under
  // way through the same client at the same time; each thread must get its own answer.
  const std::string paths[] = {"/first", "/second"};
  for (const std::string& path : paths) {
    queue({.path = path, .body = "answer to " + path, .delayMs = 500});
  }
  std::optional<Result<HttpResponse>> results[2];
  {
    std::promise<void> go;
    const std::shared_future<void> started = go.get_future().share();
    std::jthread threads[2];
    for (int i = 0; i < 2; ++i) {
      threads[i] = std::jthread([&, i] {
        HttpRequest request;
        request.url = server_->httpsUrl(paths[i]);
        const Context context;
        started.wait();
        results[i] = client_->send(context, request, bodyLimit);
      });
    }
    go.set_value();
  }
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(paths[i]);
    ASSERT_TRUE(results[i].has_value());
    ASSERT_THAT(*results[i], IsOk());
    EXPECT_EQ((*results[i])->status, 200);
    EXPECT_EQ((*results[i])->body, "answer to " + paths[i]);
  }
  EXPECT_EQ(received().size(), 2u);
}

TEST_F(HttpTest, TransportFailuresAreErrorsThatNeverShowThePassword) {
  const std::string password = "Sekret-Пароль-7";
  struct Case {
    const char* name;
    std::string url;
    std::string messageStart;
  } cases[] = {
      {"certificate that no trusted root signed", server_->untrustedUrl("/tls"),
       "Не удалось установить защищённое соединение с сервером"},
      {"certificate for another host name", server_->wrongNameUrl("/tls"),
       "Не удалось установить защищённое соединение с сервером"},
      {"nothing listening on the port", "https://127.0.0.1:1/closed",
       "Не удалось подключиться к серверу"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request;
    request.url = c.url;
    request.basicAuth = std::pair("kelvra", password);
    auto response = send(request);
    ASSERT_FALSE(response) << "status " << response->status;
    const std::string message = response.error().message();
    EXPECT_TRUE(message.starts_with(c.messageStart)) << message;
    EXPECT_EQ(message.find(password), std::string::npos) << message;
  }
  // The handshake failed before any request could be read.
  EXPECT_TRUE(received().empty());
}

TEST_F(HttpTest, PasswordInTheAddressIsNeitherSentNorShown) {
  const std::string password = "Sekret-Пароль-7";
  const std::string url = "https://kelvra:" + password +
                          "@127.0.0.1:" + std::to_string(server_->httpsPort()) + "/userinfo";
  auto response = get(url);
  // Refusing the address and dropping the credentials are both safe; leaking them is not.
  const auto seen = received();
  if (response) {
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].authorization, std::nullopt);
  } else {
    EXPECT_EQ(response.error().message().find(password), std::string::npos)
        << response.error().message();
    EXPECT_TRUE(seen.empty());
  }
}

// The check runs before either backend opens a connection: a refused request leaves no trace
// in the server's log, and the refusal is the check's own.
TEST_F(HttpTest, RefusedRequestsNeverReachTheServer) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const std::string url = server_->httpsUrl("/refused");
  struct Case {
    const char* name;
    HttpRequest request;
  } cases[] = {
      {"CR LF in a header value would smuggle in a header",
       {.url = url, .headers = Headers{{"X-Kelvra-Serial", "42\r\nX-Injected: 1"}}}},
      {"CR LF in a POST header would also end the headers early",
       {.method = "POST",
        .url = url,
        .headers = Headers{{"Content-Type", "text/plain\r\n\r\nGET /smuggled HTTP/1.1"}},
        .body = "x"}},
      {"NUL in a header value would cut it or vanish",
       {.url = url, .headers = Headers{{"X-Kelvra-Serial", std::string("42\0X", 4)}}}},
      {"non-ASCII in a header value", {.url = url, .headers = Headers{{"X-Name", "Шлюз"}}}},
      {"space in a header name", {.url = url, .headers = Headers{{"X Kelvra", "1"}}}},
      {"method neither GET nor POST", {.method = "DELETE", .url = url}},
      {"user information in the address",
       {.url = "https://kelvra:Sekret@127.0.0.1:" + std::to_string(server_->httpsPort()) +
               "/refused"}},
      {"NUL in the basic-auth password",
       {.url = url, .basicAuth = std::pair{"kelvra", std::string("Sekret\0x", 8)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_THAT(server_->reset(), IsOk());
    auto expected = checkRequest(c.request);
    ASSERT_FALSE(expected);
    auto response = send(c.request);
    ASSERT_FALSE(response) << "status " << response->status;
    EXPECT_EQ(response.error().message(), expected.error().message());
    EXPECT_TRUE(received().empty());
  }
}

class HttpProxyTest : public HttpTest {
 protected:
  void SetUp() override {
    HttpTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto proxy = test::TestProxy::fromEnvironment();
    if (!proxy) GTEST_SKIP() << proxy.error().message();
    proxy_ = std::move(*proxy);
  }

  test::TestProxy proxy_;
};

TEST_F(HttpProxyTest, ProxyComesFromTheEnvironment) {
  // Named differently from the server's 127.0.0.1: WinHTTP under Wine takes a proxy with the
  // same host name as the server for no proxy at all.
  const std::string proxy = "localhost:" + std::to_string(proxy_.port);
  const std::string serverPort = std::to_string(server_->httpsPort());
  enum Route { viaProxy, direct, fails };
  struct Case {
    const char* name;
    const char* variable;
    std::string value;
    std::string noProxy;
    Route route;
  } cases[] = {
      {"HTTPS_PROXY tunnels the request", "HTTPS_PROXY", "http://" + proxy, "", viaProxy},
      {"a proxy without a scheme is taken as http", "HTTPS_PROXY", proxy, "", viaProxy},
      {"lower-case https_proxy is read too", "https_proxy", "http://" + proxy, "", viaProxy},
      {"NO_PROXY for other hosts still proxies", "HTTPS_PROXY", "http://" + proxy,
       "example.org,.kelvra.example", viaProxy},
      {"NO_PROXY naming the host goes direct", "HTTPS_PROXY", "http://" + proxy, "127.0.0.1",
       direct},
      {"NO_PROXY with the host and its port goes direct", "HTTPS_PROXY", "http://" + proxy,
       "127.0.0.1:" + serverPort, direct},
      {"NO_PROXY * goes direct", "HTTPS_PROXY", "http://" + proxy, "*", direct},
      {"HTTP_PROXY is not used for https", "HTTP_PROXY", "http://" + proxy, "", direct},
      {"an unreachable proxy fails instead of going direct", "HTTPS_PROXY", "http://127.0.0.1:1",
       "", fails},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_THAT(server_->reset(), IsOk());
    auto connectsBefore = proxy_.connectsTo(server_->httpsPort());
    ASSERT_THAT(connectsBefore, IsOk());
    Result<HttpResponse> response = fail("not sent");
    {
      const test::ScopedEnv proxyVariable(c.variable, c.value);
      const test::ScopedEnv noProxy("NO_PROXY", c.noProxy);
      queue({.path = "/proxied", .body = "through"});
      response = get(server_->httpsUrl("/proxied"));
    }
    const auto seen = received();
    if (c.route == fails) {
      ASSERT_FALSE(response) << "status " << response->status;
      EXPECT_TRUE(response.error().message().starts_with("Не удалось подключиться к серверу"))
          << response.error().message();
      EXPECT_TRUE(seen.empty());
      continue;
    }
    ASSERT_THAT(response, IsOk());
    EXPECT_EQ(response->body, "through");
    ASSERT_EQ(seen.size(), 1u);
    // The proxy connects out from its own address; a direct request comes from 127.0.0.1.
    EXPECT_EQ(seen[0].remoteAddr, c.route == viaProxy ? proxy_.sourceAddress : "127.0.0.1");
    // The proxy may write its log line a moment after the tunnel opened.
    const int expected = *connectsBefore + (c.route == viaProxy ? 1 : 0);
    Result<int> connects = proxy_.connectsTo(server_->httpsPort());
    const Context waiting;
    for (int i = 0; i < 20 && connects && *connects < expected; ++i) {
      waiting.sleepFor(100ms);
      connects = proxy_.connectsTo(server_->httpsPort());
    }
    ASSERT_THAT(connects, IsOk());
    EXPECT_EQ(*connects, expected);
  }
}

// The test server's login proxy, which demands Basic credentials. WinHTTP sends them only in
// reply to the proxy's 407, so every request that gets through has run its retry (Wine's
// WinHTTP takes one more round without them before it does); libcurl sends them with the first
// request. Either way they are tried once, and a 407 after that is the same error on both
// platforms.
class HttpLoginProxyTest : public HttpTest {
 protected:
  // A password a user might really have: it needs escapes to be written in an address.
  static constexpr const char* proxyUser = "kelvra-proxy";
  static constexpr const char* proxyPassword = "Sekret:p@ss/w%rd Ж";

  void SetUp() override {
    HttpTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_THAT(server_->setProxyLogin(proxyUser, proxyPassword), IsOk());
  }

  // Every byte as a percent escape: only a decoded copy matches what the proxy expects.
  static std::string escaped(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) out += {'%', digits[c >> 4], digits[c & 0xF]};
    return out;
  }

  static std::string basic(std::string_view user, std::string_view password) {
    return "Basic " + base64Encode(std::string(user) + ":" + std::string(password));
  }

  // Named apart from the server's 127.0.0.1 for WinHTTP under Wine, as above.
  std::string proxy() const { return "localhost:" + std::to_string(server_->loginProxyPort()); }

  enum class Route { tunnel, plain };

  // The same cases through a CONNECT tunnel to the HTTPS port, or as a plain-HTTP request that
  // the proxy answers itself with its target.
  void expectOneTryPerRequest(Route route) {
    const std::string wrong = "Sekret-wrong";
    const bool tunnel = route == Route::tunnel;
    const std::string url =
        tunnel ? server_->httpsUrl("/login-proxied") : "http://127.0.0.1:9/plain";
    const std::string method = tunnel ? "CONNECT" : "GET";
    const std::string target = tunnel ? "127.0.0.1:" + std::to_string(server_->httpsPort()) : url;
    struct Case {
      const char* name;
      std::string address;
      std::optional<std::string> sent;     // the credentials that should reach the proxy
      std::optional<std::string> refusal;  // the whole error, or nothing when the answer comes
    } cases[] = {
        {"escaped credentials are decoded before they are sent",
         "http://" + escaped(proxyUser) + ":" + escaped(proxyPassword) + "@" + proxy(),
         basic(proxyUser, proxyPassword), std::nullopt},
        {"a wrong password is the proxy's refusal, not the server's answer",
         "http://" + std::string(proxyUser) + ":" + wrong + "@" + proxy(), basic(proxyUser, wrong),
         "Прокси-сервер не принял имя пользователя и пароль: " + proxy()},
        {"no credentials to give is an error too", "http://" + proxy(), std::nullopt,
         "Прокси-сервер требует имя пользователя и пароль: " + proxy()},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_THAT(server_->reset(), IsOk());
      ASSERT_THAT(server_->setProxyLogin(proxyUser, proxyPassword), IsOk());
      if (tunnel) queue({.path = "/login-proxied", .body = "through"});
      Result<HttpResponse> response = fail("not sent");
      {
        // Only around the request: the control port is reached over plain HTTP too.
        const test::ScopedEnv proxyVariable(tunnel ? "HTTPS_PROXY" : "HTTP_PROXY", c.address);
        response = get(url);
      }
      const auto seen = received();
      auto attempts = server_->proxyAttempts();
      ASSERT_THAT(attempts, IsOk());
      // Credentials go once, in the last attempt; without any, the first 407 ends it.
      ASSERT_FALSE(attempts->empty());
      if (!c.sent) {
        EXPECT_EQ(attempts->size(), 1u);
      }
      for (std::size_t i = 0; i < attempts->size(); ++i) {
        SCOPED_TRACE(i);
        const test::ProxyAttempt& a = (*attempts)[i];
        EXPECT_EQ(a.method, method);
        EXPECT_EQ(a.target, target);
        EXPECT_EQ(a.proxyAuthorization, i + 1 == attempts->size() ? c.sent : std::nullopt);
      }
      if (c.refusal) {
        ASSERT_FALSE(response) << "status " << response->status;
        EXPECT_EQ(response.error().message(), *c.refusal);
        EXPECT_TRUE(seen.empty());
        continue;
      }
      ASSERT_THAT(response, IsOk());
      EXPECT_EQ(response->status, 200);
      if (!tunnel) {
        EXPECT_EQ(response->body, url);
        continue;
      }
      EXPECT_EQ(response->body, "through");
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].remoteAddr, "127.0.0.2");
      // The proxy's credentials are for the proxy: the server never sees them.
      EXPECT_EQ(seen[0].header("Proxy-Authorization"), std::nullopt);
    }
  }
};

TEST_F(HttpLoginProxyTest, TunnelCredentialsAreTriedOnce) {
  if (test::runningUnderWine()) {
    GTEST_SKIP() << "Wine's WinHTTP starts TLS on the proxy's 407 to CONNECT instead of "
                    "reporting it, so a tunnel's challenge cannot be answered under Wine";
  }
  expectOneTryPerRequest(Route::tunnel);
}

TEST_F(HttpLoginProxyTest, PlainRequestCredentialsAreTriedOnce) {
  expectOneTryPerRequest(Route::plain);
}

}  // namespace
}  // namespace kelvra
