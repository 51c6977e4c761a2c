/*
 * Turns ports found in the environment into loopback URLs and drives the test server through its
 * control port. `queue`, `setProxyLogin` and `reset` post to that port, while `requests` and
 * `proxyAttempts` read the server's logs back into structs; these methods are const because the
 * state they change lives in the server, not in the object. `TestProxy` has no control port and
 * instead counts tunnels in the log file the proxy writes.
 */
#include "support/test_server.h"

#include <chrono>

#include "base/crypto.h"
#include "base/files.h"
#include "base/json_write.h"
#include "base/read.h"
#include "base/text.h"
#include "support/environment.h"

namespace kelvra::test {

namespace {

constexpr std::string_view startedBy = "the test server";

}  // namespace

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  return headerValue(headers, name);
}

Result<TestServer> TestServer::fromEnvironment() {
  TestServer s;
  // Each pointer leads into `s`, so the loop fills the object in place. The first variable that
  // yields no port ends it, and the caller gets that one error.
  for (auto [variable, port] : {std::pair{"KELVRA_TEST_HTTPS_PORT", &s.httpsPort_},
                                {"KELVRA_TEST_UNTRUSTED_PORT", &s.untrustedPort_},
                                {"KELVRA_TEST_WRONG_NAME_PORT", &s.wrongNamePort_},
                                {"KELVRA_TEST_LOGIN_PROXY_PORT", &s.loginProxyPort_},
                                {"KELVRA_TEST_CONTROL_PORT", &s.controlPort_}}) {
    auto value = portVariable(variable, startedBy);
    if (!value) return fail(value.error());
    *port = *value;
  }
  // Built after the loop because it needs the control port, which is the last one read.
  s.control_ = ControlPort("test server", s.controlPort_);
  return s;
}

std::string TestServer::proxyScriptUrl(std::string_view answer) const {
  std::string query;
  // Only spaces are escaped: "PROXY localhost:3128" becomes "PROXY%20localhost:3128". An answer
  // must therefore hold no other character with a meaning of its own in a query, such as '&' or
  // '#'.
  for (char c : answer) query += c == ' ' ? std::string("%20") : std::string(1, c);
  return "http://127.0.0.1:" + std::to_string(controlPort_) + "/proxy.pac?answer=" + query;
}

std::string TestServer::httpsUrl(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(httpsPort_) + std::string(path);
}

std::string TestServer::untrustedUrl(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(untrustedPort_) + std::string(path);
}

std::string TestServer::wrongNameUrl(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(wrongNamePort_) + std::string(path);
}

Status TestServer::queue(const ServedAnswer& answer) const {
  JsonWriter json;
  json.beginObject()
      .key("path")
      .value(answer.path)
      .key("status")
      .value(std::int64_t{answer.status});
  // Written even when there are no headers, as an empty object.
  json.key("headers").beginObject();
  for (const auto& [name, value] : answer.headers) json.key(name).value(value);
  json.endObject();
  // As base64, so that bytes which are no UTF-8 text arrive unchanged.
  json.key("bodyBase64").value(base64Encode(answer.body));
  json.key("delayMs").value(std::int64_t{answer.delayMs});
  json.key("trickleMs").value(std::int64_t{answer.trickleMs});
  json.endObject();
  auto response = control_.send("POST", "/answer", json.text());
  if (!response) return fail(response.error());
  return {};
}

Result<std::vector<ReceivedRequest>> TestServer::requests() const {
  auto log = control_.requestLog();
  if (!log) return fail(log.error());
  std::vector<ReceivedRequest> out;
  for (const auto& item : *log) {
    ReceivedRequest r;
    r.server = stringOr(item, "server");
    r.method = stringOr(item, "method");
    r.path = stringOr(item, "path");
    r.query = stringOr(item, "query");
    // Optional, so a test can tell a request without the header from one whose header is empty.
    r.authorization = optionalString(item, "authorization");
    r.contentType = optionalString(item, "contentType");
    r.headers = headersOf(item);
    r.body = stringOr(item, "body");
    r.remoteAddr = stringOr(item, "remoteAddr");
    out.push_back(std::move(r));
  }
  return out;
}

Status TestServer::reset() const {
  auto response = control_.send("POST", "/reset", {});
  if (!response) return fail(response.error());
  return {};
}

Status TestServer::setProxyLogin(const std::string& user, const std::string& password) const {
  JsonWriter json;
  json.beginObject().key("user").value(user).key("password").value(password).endObject();
  auto response = control_.send("POST", "/proxy-login", json.text());
  if (!response) return fail(response.error());
  return {};
}

Result<std::vector<ProxyAttempt>> TestServer::proxyAttempts() const {
  // A log of its own, apart from the one `requests` reads, so tunnel attempts do not show up among
  // the HTTPS requests here.
  auto log = control_.requestLog("/proxy-requests");
  if (!log) return fail(log.error());
  std::vector<ProxyAttempt> out;
  for (const auto& item : *log) {
    out.push_back({.method = stringOr(item, "method"),
                   .target = stringOr(item, "target"),
                   .proxyAuthorization = optionalString(item, "proxyAuthorization")});
  }
  return out;
}

Result<TestProxy> TestProxy::fromEnvironment() {
  TestProxy p;
  auto port = portVariable("KELVRA_TEST_PROXY_PORT", "the test proxy");
  if (!port) return fail(port.error());
  p.port = *port;
  // An unset variable and an empty one end alike, as an empty string, which the check below
  // refuses.
  p.logPath = getEnv("KELVRA_TEST_PROXY_LOG").value_or("");
  p.sourceAddress = getEnv("KELVRA_TEST_PROXY_SOURCE").value_or("");
  if (p.logPath.empty() || p.sourceAddress.empty()) {
    return fail(
        "KELVRA_TEST_PROXY_LOG or KELVRA_TEST_PROXY_SOURCE is not set: scripts/test "
        "starts the test proxy");
  }
  return p;
}

Result<int> TestProxy::connectsTo(int port) const {
  // Read afresh on each call, so the count is that of the moment; to count one step's tunnels,
  // compare the values before and after it.
  auto log = readSmallFile(pathFromUtf8(logPath), 64 * 1024 * 1024);
  if (!log) return fail(log.error());
  const std::string needle = "CONNECT 127.0.0.1:" + std::to_string(port) + " ";
  int count = 0;
  for (std::size_t at = log->find(needle); at != std::string::npos;
       at = log->find(needle, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace kelvra::test
