/*
 * Lets tests steer the local firmware API service and see what it received. fromEnvironment builds
 * the object from variables and checks that seed and public key belong together; source() then
 * describes the service to the code under test. The other calls go through the control port:
 * order, publish, setTicketSeconds and reset post to it, while requests and operations read its
 * log back. The object keeps no copy of the service's state, so orders and published files last
 * there until a reset, whichever ApiServer made them.
 */
#include "support/api_server.h"

#include <chrono>

#include "base/json_write.h"
#include "base/text.h"
#include "support/environment.h"

namespace kelvra::test {

namespace {

constexpr std::string_view startedBy = "the firmware API service";

}  // namespace

std::optional<std::string> ApiRequest::header(std::string_view name) const {
  return headerValue(headers, name);
}

Result<ApiServer> ApiServer::fromEnvironment() {
  ApiServer s;
  // The four required variables are read first and checked afterwards in this same order, so with
  // several missing the error names the first.
  auto url = requiredVariable("KELVRA_TEST_API_URL", startedBy);
  auto port = portVariable("KELVRA_TEST_API_CONTROL_PORT", startedBy);
  auto seed = requiredVariable("KELVRA_TEST_API_SEED", startedBy);
  auto publicKey = requiredVariable("KELVRA_TEST_API_PUBLIC_KEY", startedBy);
  if (!url) return fail(url.error());
  if (!port) return fail(port.error());
  if (!seed) return fail(seed.error());
  if (!publicKey) return fail(publicKey.error());
  s.url_ = std::move(*url);
  s.control_ = ControlPort("firmware API service", *port);
  const auto seedBytes = hexDecode(*seed);
  // The size check catches valid hex of the wrong length: 64 digits decode to the 32 bytes an
  // Ed25519 seed has.
  if (!seedBytes || seedBytes->size() != ed25519SeedSize) {
    return fail("KELVRA_TEST_API_SEED is not 64 hexadecimal digits");
  }
  s.key_ = ed25519FromSeed(*seedBytes);
  // Derives the public key from the seed and compares, so mismatched variables fail here with a
  // clear message instead of later as puzzling signature errors. Case is ignored because hex
  // digits may be written either way.
  if (!equalsIgnoreAsciiCase(hexEncode(s.key_.publicKey), *publicKey)) {
    return fail("KELVRA_TEST_API_PUBLIC_KEY is not the public key of KELVRA_TEST_API_SEED");
  }
  // Optional, unlike the four above: unset becomes an empty string, and order() leaves an empty
  // publication out of its message.
  s.publication_ = getEnv("KELVRA_TEST_API_PUBLICATION").value_or("");
  return s;
}

FirmwareApiService ApiServer::source(std::string_view family, std::string_view pid) const {
  FirmwareApiService source;
  source.baseAddress = url_;
  source.channel = "test";
  source.publicKey = key_.publicKey;
  source.family = std::string(family);
  source.pid = std::string(pid);
  return source;
}

Status ApiServer::order(const ApiOrder& order) const {
  JsonWriter json;
  json.beginObject().key("operation").value(order.operation).key("fault").value(order.fault);
  json.key("times").value(std::int64_t{order.times});
  json.key("delayMs").value(std::int64_t{order.delayMs});
  // The fault's own parameter is sent only with the fault that uses it; the fields above go with
  // every order.
  if (order.fault == "status") json.key("status").value(std::int64_t{order.status});
  if (order.fault == "content-type") {
    json.key("contentType");
    if (order.contentType) {
      json.value(*order.contentType);
    } else {
      // The key is already written, so a value must follow; null stands for no Content-Type, which
      // differs from an empty one.
      json.null();
    }
  }
  if (order.fault == "schema") json.key("schema").value(order.schema);
  if (!order.publication.empty()) json.key("publication").value(order.publication);
  if (!order.catalogFile.empty()) json.key("catalogFile").value(order.catalogFile);
  json.endObject();
  auto response = control_.send("POST", "/order", json.text());
  if (!response) return fail(response.error());
  return {};
}

// Base64 lets arbitrary bytes travel inside JSON. An empty string still publishes a file, of zero
// length, while nothing is sent as null.
Status ApiServer::publish(std::string_view path, const std::optional<std::string>& bytes) const {
  JsonWriter json;
  json.beginObject().key("path").value(path).key("base64");
  if (bytes) {
    json.value(base64Encode(*bytes));
  } else {
    json.null();
  }
  json.endObject();
  auto response = control_.send("POST", "/publish", json.text());
  if (!response) return fail(response.error());
  return {};
}

Status ApiServer::setTicketSeconds(int seconds) const {
  JsonWriter json;
  json.beginObject().key("ticketSeconds").value(std::int64_t{seconds}).endObject();
  auto response = control_.send("POST", "/config", json.text());
  if (!response) return fail(response.error());
  return {};
}

Result<std::vector<ApiRequest>> ApiServer::requests() const {
  auto log = control_.requestLog();
  if (!log) return fail(log.error());
  std::vector<ApiRequest> out;
  for (const auto& item : *log) {
    ApiRequest r;
    r.operation = stringOr(item, "operation");
    r.method = stringOr(item, "method");
    r.path = stringOr(item, "path");
    r.headers = headersOf(item);
    r.body = stringOr(item, "body");
    r.ticket = stringOr(item, "ticket");
    // A status that is absent or not an integer leaves the 0 from ApiRequest, meaning undecided,
    // instead of failing the whole read.
    if (const auto status = item.find("status");
        status != item.end() && status->is_number_integer()) {
      r.status = status->get<int>();
    }
    out.push_back(std::move(r));
  }
  return out;
}

Result<std::vector<std::string>> ApiServer::operations() const {
  auto received = requests();
  if (!received) return fail(received.error());
  std::vector<std::string> out;
  // Requests to other paths stay in as empty strings, so positions here match those in requests().
  for (const ApiRequest& r : *received) out.push_back(r.operation);
  return out;
}

Status ApiServer::reset() const {
  auto response = control_.send("POST", "/reset", {});
  if (!response) return fail(response.error());
  return {};
}

}  // namespace kelvra::test
