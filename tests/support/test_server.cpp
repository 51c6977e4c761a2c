#include "support/test_server.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/json_write.h"
#include "base/read.h"
#include "base/text.h"
#include "support/environment.h"

namespace kelvra::test {

namespace {

using Json = nlohmann::json;

Result<int> portFrom(const char* variable) {
  const auto value = getEnv(variable);
  if (!value || value->empty()) {
    return fail(std::string(variable) + " is not set: scripts/test starts the test server");
  }
  int port = 0;
  for (char c : *value) {
    if (c < '0' || c > '9' || port > 65535) return fail(std::string(variable) + " is not a port");
    port = port * 10 + (c - '0');
  }
  if (port <= 0 || port > 65535) return fail(std::string(variable) + " is not a port");
  return port;
}

std::string stringOr(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> optionalString(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreAsciiCase(key, name)) return value;
  }
  return std::nullopt;
}

Result<TestServer> TestServer::fromEnvironment() {
  TestServer s;
  for (auto [variable, port] : {std::pair{"KELVRA_TEST_HTTPS_PORT", &s.httpsPort_},
                                {"KELVRA_TEST_UNTRUSTED_PORT", &s.untrustedPort_},
                                {"KELVRA_TEST_WRONG_NAME_PORT", &s.wrongNamePort_},
                                {"KELVRA_TEST_CONTROL_PORT", &s.controlPort_}}) {
    auto value = portFrom(variable);
    if (!value) return fail(value.error());
    *port = *value;
  }
  s.client_ = makeHttpClient(std::chrono::seconds(20));
  return s;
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

Result<HttpResponse> TestServer::control(std::string method, std::string_view path,
                                         std::string body) const {
  HttpRequest request;
  request.method = std::move(method);
  request.url = "http://127.0.0.1:" + std::to_string(controlPort_) + std::string(path);
  request.body = std::move(body);
  if (request.method == "POST") request.headers.emplace_back("Content-Type", "application/json");
  const Context context;
  auto response = client_->send(context, request, 64 * 1024 * 1024);
  if (!response) return fail(wrap("test server control " + std::string(path), response.error()));
  if (response->status / 100 != 2) {
    return fail("test server control " + std::string(path) + ": status " +
                std::to_string(response->status) + " " + response->body);
  }
  return response;
}

Status TestServer::queue(const ServedAnswer& answer) const {
  JsonWriter json;
  json.beginObject()
      .key("path")
      .value(answer.path)
      .key("status")
      .value(std::int64_t{answer.status});
  json.key("headers").beginObject();
  for (const auto& [name, value] : answer.headers) json.key(name).value(value);
  json.endObject();
  json.key("body").value(answer.body);
  json.key("delayMs").value(std::int64_t{answer.delayMs});
  json.key("trickleMs").value(std::int64_t{answer.trickleMs});
  json.endObject();
  auto response = control("POST", "/answer", json.text());
  if (!response) return fail(response.error());
  return {};
}

Result<std::vector<ReceivedRequest>> TestServer::requests() const {
  auto response = control("GET", "/requests", {});
  if (!response) return fail(response.error());
  const Json list = Json::parse(response->body, nullptr, false);
  if (list.is_discarded() || !list.is_array()) return fail("test server: /requests is not a list");
  std::vector<ReceivedRequest> out;
  for (const Json& item : list) {
    if (!item.is_object()) return fail("test server: a request is not an object");
    ReceivedRequest r;
    r.server = stringOr(item, "server");
    r.method = stringOr(item, "method");
    r.path = stringOr(item, "path");
    r.query = stringOr(item, "query");
    r.authorization = optionalString(item, "authorization");
    r.contentType = optionalString(item, "contentType");
    r.body = stringOr(item, "body");
    r.remoteAddr = stringOr(item, "remoteAddr");
    if (const auto headers = item.find("headers"); headers != item.end() && headers->is_array()) {
      for (const Json& pair : *headers) {
        if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string()) {
          r.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        }
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

Status TestServer::reset() const {
  auto response = control("POST", "/reset", {});
  if (!response) return fail(response.error());
  return {};
}

Result<TestProxy> TestProxy::fromEnvironment() {
  TestProxy p;
  auto port = portFrom("KELVRA_TEST_PROXY_PORT");
  if (!port) return fail(port.error());
  p.port = *port;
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
