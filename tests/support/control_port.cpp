/*
 * Reads settings and JSON fields for the test servers' handles and carries their control requests
 * over loopback HTTP. Settings and exchanges report failure as an error result, whereas the field
 * readers fall back to an empty value. A log read goes through the same send as every command, so
 * it meets the same status check before its body is parsed.
 */
#include "support/control_port.h"

#include <chrono>

#include "base/context.h"
#include "base/text.h"
#include "support/environment.h"

namespace kelvra::test {

std::optional<std::string> headerValue(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreAsciiCase(key, name)) return value;
  }
  return std::nullopt;
}

Result<std::string> requiredVariable(const char* name, std::string_view startedBy) {
  auto value = getEnv(name);
  if (!value || value->empty()) {
    return fail(std::string(name) + " is not set: scripts/test starts " + std::string(startedBy));
  }
  return std::move(*value);
}

Result<int> portVariable(const char* name, std::string_view startedBy) {
  auto value = requiredVariable(name, startedBy);
  if (!value) return fail(value.error());
  int port = 0;
  for (char c : *value) {
    // Testing the range before each further digit keeps the multiplication from overflowing: port
    // is at most 65535 here, so it grows to 655359 at most. "70000" passes the loop and is
    // rejected after it, as is "0".
    if (c < '0' || c > '9' || port > 65535) return fail(std::string(name) + " is not a port");
    port = port * 10 + (c - '0');
  }
  if (port <= 0 || port > 65535) return fail(std::string(name) + " is not a port");
  return port;
}

// Absent, non-string and empty values all come back as ""; use optionalString where the difference
// matters.
std::string stringOr(const nlohmann::json& item, const char* key) {
  return optionalString(item, key).value_or(std::string());
}

std::optional<std::string> optionalString(const nlohmann::json& item, const char* key) {
  const auto it = item.find(key);
  if (it == item.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

HeaderList headersOf(const nlohmann::json& item) {
  HeaderList headers;
  const auto list = item.find("headers");
  if (list == item.end() || !list->is_array()) return headers;
  for (const nlohmann::json& pair : *list) {
    // Entries that are not a pair of strings are skipped without an error.
    if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string()) {
      headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  }
  return headers;
}

ControlPort::ControlPort(std::string serverName, int port)
    : serverName_(std::move(serverName)),
      port_(port),
      client_(makeHttpClient(std::chrono::seconds(20))) {}

Result<HttpResponse> ControlPort::send(std::string method, std::string_view path,
                                       std::string body) const {
  HttpRequest request;
  request.method = std::move(method);
  request.url = "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  request.body = std::move(body);
  // Tests request.method because the method parameter has already been moved from.
  if (request.method == "POST") request.headers.emplace_back("Content-Type", "application/json");
  const Context context;
  auto response = client_->send(context, request, 64 * 1024 * 1024);
  const std::string what = serverName_ + " control " + std::string(path);
  if (!response) return fail(wrap(what, response.error()));
  // Integer division keeps just the hundreds, so 204 gives 2 and passes while 302 gives 3 and
  // fails. The body joins the error text, as it may explain the refusal.
  if (response->status / 100 != 2) {
    return fail(what + ": status " + std::to_string(response->status) + " " + response->body);
  }
  return response;
}

Result<std::vector<nlohmann::json>> ControlPort::requestLog(std::string_view path) const {
  auto response = send("GET", path, {});
  if (!response) return fail(response.error());
  // With exceptions turned off, malformed JSON yields a discarded value, which is tested next.
  nlohmann::json list = nlohmann::json::parse(response->body, nullptr, false);
  if (list.is_discarded() || !list.is_array()) {
    return fail(serverName_ + ": " + std::string(path) + " is not a list");
  }
  std::vector<nlohmann::json> items;
  for (nlohmann::json& item : list) {
    // One entry of the wrong kind fails the whole log, so callers never get a partial list.
    if (!item.is_object()) return fail(serverName_ + ": a request is not an object");
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace kelvra::test
