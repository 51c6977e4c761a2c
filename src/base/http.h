// The one HTTP client interface; WinHTTP serves it on Windows, libcurl elsewhere.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/url.h"

namespace kelvra {

// Transport failures as the user reads them, shared by both backends so they say the same.
namespace httpText {
inline constexpr std::string_view connectFailed = "Не удалось подключиться к серверу ";
inline constexpr std::string_view tlsFailed =
    "Не удалось установить защищённое соединение с сервером ";
inline constexpr std::string_view noAnswer = "Сервер не ответил вовремя";
inline constexpr std::string_view exchangeFailed = "Ошибка обмена данными с сервером ";
inline constexpr std::string_view badScheme = "Поддерживаются только адреса https:// и http://: ";
inline constexpr std::string_view setupFailed = "Не удалось подготовить сетевой запрос";
}  // namespace httpText

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;             // absolute https (or, in tests, http) address
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};  // sent with POST
  // HTTP basic authentication, sent only when set (an empty password is sent as empty).
  std::optional<std::pair<std::string, std::string>> basicAuth{};
};

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  // At most bodyLimit + 1 bytes: the transfer stops once the body is known to be too long,
  // so the caller can tell "exactly the limit" from "over the limit".
  std::string body;

  // The first header of that name, compared without regard to ASCII case.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

// Every exchange: HTTP/1.1, a fresh connection (no keep-alive), TLS 1.2 or later with the
// system's roots and host-name check, redirects never followed (a 3xx is the answer), the proxy
// from HTTPS_PROXY / HTTP_PROXY / NO_PROXY (on Windows, without them, from the system's
// settings; see planProxy), and one time limit for the whole exchange from
// connecting to the last byte. Cancelling the context aborts a transfer in progress. A
// transport failure (no connection, TLS, time limit, cancellation) is an error, and so is a
// proxy's 407; any other HTTP status is an answer. Requests that checkRequest refuses are
// refused before anything is sent. Passwords never appear in error texts.
//
// One client serves any number of threads at once: send() keeps nothing between calls but the
// limit it was made with, so callers share one instead of making their own.
class HttpClient {
 public:
  explicit HttpClient(std::chrono::milliseconds timeLimit) : timeLimit_(timeLimit) {}
  virtual ~HttpClient() = default;

  [[nodiscard]] virtual Result<HttpResponse> send(const Context& context,
                                                  const HttpRequest& request,
                                                  std::size_t bodyLimit) const = 0;
  [[nodiscard]] std::chrono::milliseconds timeLimit() const { return timeLimit_; }

 private:
  std::chrono::milliseconds timeLimit_;
};

// What both backends refuse before anything is sent, so that they never differ on a request:
// a method other than GET or POST; an address that is not absolute http(s) with a host and a
// valid port, or that holds user information (credentials belong in basicAuth, and one backend
// would send them while the other dropped them); a header name that is not an HTTP token; a
// header value with a control byte other than tab (CR or LF would smuggle in headers, NUL
// would cut or vanish) or a byte beyond ASCII; basic-auth credentials with a control byte or a
// user name with a colon. Returns the address parsed.
[[nodiscard]] Result<Url> checkRequest(const HttpRequest& request);

// The headers of the last response in a raw header block ("HTTP/1.1 200 OK\r\nName: value\r\n
// ..."), in the order sent: a status line starts over (after 100 Continue), a line beginning
// with a space or tab continues the value before it, blanks around names and values go, and a
// line without a colon or with an empty name is skipped.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> parseResponseHeaders(
    std::string_view block);

// Through a proxy a 407 is the proxy's refusal, not the server's answer: both backends turn it
// into this error, naming the proxy ("host:port").
[[nodiscard]] Error proxyAuthError(bool credentialsSent, std::string_view proxy);

// The platform's client with the given limit for the whole exchange.
[[nodiscard]] std::unique_ptr<HttpClient> makeHttpClient(std::chrono::milliseconds timeLimit);

// The shared clients: 25 seconds for everything, 120 seconds for large downloads.
[[nodiscard]] const HttpClient& httpClient();
[[nodiscard]] const HttpClient& downloadClient();

// The clients a piece of work talks through, given to it by its caller: the program passes the
// shared ones, tests may pass clients that record or fail.
struct HttpClients {
  const HttpClient& calls;      // catalogs, API calls: the short limit
  const HttpClient& downloads;  // firmware images from the firmware API: the long limit
};
// httpClient() and downloadClient().
[[nodiscard]] HttpClients sharedHttpClients();

}  // namespace kelvra
