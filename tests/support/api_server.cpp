#include "support/api_server.h"

#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>

#include "base/json_write.h"
#include "base/text.h"
#include "support/environment.h"

namespace kelvra::test {

namespace {

using Json = nlohmann::json;

Result<std::string> variable(const char* name) {
  auto value = getEnv(name);
  if (!value || value->empty()) {
    return fail(std::string(name) + " is not set: scripts/test starts the firmware API service");
  }
  return std::move(*value);
}

std::string stringOr(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<std::string> ApiRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreAsciiCase(key, name)) return value;
  }
  return std::nullopt;
}

Result<ApiServer> ApiServer::fromEnvironment() {
  ApiServer s;
  auto url = variable("KELVRA_TEST_API_URL");
  auto port = variable("KELVRA_TEST_API_CONTROL_PORT");
  auto seed = variable("KELVRA_TEST_API_SEED");
  auto publicKey = variable("KELVRA_TEST_API_PUBLIC_KEY");
  for (const auto* value : {&url, &port, &seed, &publicKey}) {
    if (!*value) return fail(value->error());
  }
  s.url_ = std::move(*url);
  const auto [end, error] =
      std::from_chars(port->data(), port->data() + port->size(), s.controlPort_);
  if (error != std::errc() || end != port->data() + port->size() || s.controlPort_ <= 0 ||
      s.controlPort_ > 65535) {
    return fail("KELVRA_TEST_API_CONTROL_PORT is not a port");
  }
  const auto seedBytes = hexDecode(*seed);
  if (!seedBytes || seedBytes->size() != ed25519SeedSize) {
    return fail("KELVRA_TEST_API_SEED is not 64 hexadecimal digits");
  }
  s.key_ = ed25519FromSeed(*seedBytes);
  if (!equalsIgnoreAsciiCase(hexEncode(s.key_.publicKey), *publicKey)) {
    return fail("KELVRA_TEST_API_PUBLIC_KEY is not the public key of KELVRA_TEST_API_SEED");
  }
  s.publication_ = getEnv("KELVRA_TEST_API_PUBLICATION").value_or("");
  s.client_ = makeHttpClient(std::chrono::seconds(20));
  return s;
}

catalogSource ApiServer::source(std::string_view family, std::string_view pid) const {
  catalogSource source;
  source.api = true;
  source.address = url_;
  source.channel = "test";
  source.publicKey = key_.publicKey;
  source.family = std::string(family);
  source.pid = std::string(pid);
  return source;
}

Result<HttpResponse> ApiServer::control(std::string method, std::string_view path,
                                        std::string body) const {
  HttpRequest request;
  request.method = std::move(method);
  request.url = "http://127.0.0.1:" + std::to_string(controlPort_) + std::string(path);
  request.body = std::move(body);
  if (request.method == "POST") request.headers.emplace_back("Content-Type", "application/json");
  const Context context;
  auto response = client_->send(context, request, 64 * 1024 * 1024);
  const std::string what = "firmware API service control " + std::string(path);
  if (!response) return fail(wrap(what, response.error()));
  if (response->status / 100 != 2) {
    return fail(what + ": status " + std::to_string(response->status) + " " + response->body);
  }
  return response;
}

Status ApiServer::order(const ApiOrder& order) const {
  JsonWriter json;
  json.beginObject().key("operation").value(order.operation).key("fault").value(order.fault);
  json.key("times").value(std::int64_t{order.times});
  json.key("delayMs").value(std::int64_t{order.delayMs});
  if (order.fault == "status") json.key("status").value(std::int64_t{order.status});
  if (order.fault == "content-type") {
    json.key("contentType");
    if (order.contentType) {
      json.value(*order.contentType);
    } else {
      json.null();
    }
  }
  if (order.fault == "schema") json.key("schema").value(order.schema);
  if (!order.publication.empty()) json.key("publication").value(order.publication);
  if (!order.catalogFile.empty()) json.key("catalogFile").value(order.catalogFile);
  json.endObject();
  auto response = control("POST", "/order", json.text());
  if (!response) return fail(response.error());
  return {};
}

Status ApiServer::publish(std::string_view path, const std::optional<std::string>& bytes) const {
  JsonWriter json;
  json.beginObject().key("path").value(path).key("base64");
  if (bytes) {
    json.value(base64Encode(*bytes));
  } else {
    json.null();
  }
  json.endObject();
  auto response = control("POST", "/publish", json.text());
  if (!response) return fail(response.error());
  return {};
}

Status ApiServer::setTicketSeconds(int seconds) const {
  JsonWriter json;
  json.beginObject().key("ticketSeconds").value(std::int64_t{seconds}).endObject();
  auto response = control("POST", "/config", json.text());
  if (!response) return fail(response.error());
  return {};
}

Result<std::vector<ApiRequest>> ApiServer::requests() const {
  auto response = control("GET", "/requests", {});
  if (!response) return fail(response.error());
  const Json list = Json::parse(response->body, nullptr, false);
  if (list.is_discarded() || !list.is_array()) {
    return fail("firmware API service: /requests is not a list");
  }
  std::vector<ApiRequest> out;
  for (const Json& item : list) {
    if (!item.is_object()) return fail("firmware API service: a request is not an object");
    ApiRequest r;
    r.operation = stringOr(item, "operation");
    r.method = stringOr(item, "method");
    r.path = stringOr(item, "path");
    r.body = stringOr(item, "body");
    r.ticket = stringOr(item, "ticket");
    if (const auto status = item.find("status");
        status != item.end() && status->is_number_integer()) {
      r.status = status->get<int>();
    }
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

Result<std::vector<std::string>> ApiServer::operations() const {
  auto received = requests();
  if (!received) return fail(received.error());
  std::vector<std::string> out;
  for (const ApiRequest& r : *received) out.push_back(r.operation);
  return out;
}

Status ApiServer::reset() const {
  auto response = control("POST", "/reset", {});
  if (!response) return fail(response.error());
  return {};
}

}  // namespace kelvra::test
