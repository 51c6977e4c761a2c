// The local firmware API service that scripts/test starts before the test programs
// (tools/firmware_api_server.cpp). Its address and key reach the tests through KELVRA_TEST_API_*
// variables; the tests order misbehaviour, publish files and read the request log over its
// plain-HTTP control port with the HttpClient of the platform.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/crypto.h"
#include "base/error.h"
#include "base/http.h"
#include "firmware/catalog_source.h"
#include "support/control_port.h"

namespace kelvra::test {

// One order: how the next `times` calls of `operation` misbehave. The faults and which
// operation each is for are listed at the top of tools/firmware_api_server.cpp.
struct ApiOrder {
  std::string operation{};  // "check", "ticket" or "download"
  std::string fault{};      // "status", "content-type", "short-ticket", "longer", ...
  int times = 1;
  int status = 0;                            // "status"
  std::optional<std::string> contentType{};  // "content-type"; nothing: no Content-Type at all
  std::int64_t schema = 0;                   // "schema"
  std::string publication{};  // "switch-catalog": a folder as the service's host names it
  std::string catalogFile{};  // "switch-catalog": a file name in each family's folder
  int delayMs = 0;            // before answering, with any fault ("delay": nothing else)
};

// What the service received, and how it answered.
struct ApiRequest {
  std::string operation;  // "check", "ticket", "download", or "" for another path
  std::string method;
  std::string path;
  HeaderList headers;
  std::string body;
  int status = 0;      // 0 while the answer was undecided
  std::string ticket;  // the ticket text of a ticket answer

  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

class ApiServer {
 public:
  // From KELVRA_TEST_API_URL, KELVRA_TEST_API_CONTROL_PORT, KELVRA_TEST_API_PUBLIC_KEY and
  // KELVRA_TEST_API_SEED; the error says which one is missing or malformed.
  [[nodiscard]] static Result<ApiServer> fromEnvironment();

  // The base address, https://127.0.0.1:<port>/kelvra-firmware-api/v1.
  [[nodiscard]] const std::string& url() const { return url_; }
  // The throwaway key whose public half signs the catalogs of the started publication.
  [[nodiscard]] const Ed25519KeyPair& key() const { return key_; }
  // The started publication folder as the service's host names it (KELVRA_TEST_API_PUBLICATION,
  // empty when unset), for "switch-catalog" orders.
  [[nodiscard]] const std::string& publication() const { return publication_; }
  // An API source on the test channel for one device, as sourceForDevice makes it.
  [[nodiscard]] FirmwareApiService source(std::string_view family, std::string_view pid) const;

  [[nodiscard]] Status order(const ApiOrder& order) const;
  // Serves `bytes` as <family>/<file> of the publication until the next reset; nothing makes
  // the file missing.
  [[nodiscard]] Status publish(std::string_view path,
                               const std::optional<std::string>& bytes) const;
  // Ticket lifetime from now on, until the next reset.
  [[nodiscard]] Status setTicketSeconds(int seconds) const;
  [[nodiscard]] Result<std::vector<ApiRequest>> requests() const;
  // The operations received so far, in order ("" for a request to another path).
  [[nodiscard]] Result<std::vector<std::string>> operations() const;
  // Forgets orders, requests, tickets, published files and settings.
  [[nodiscard]] Status reset() const;

 private:
  std::string url_;
  std::string publication_;
  Ed25519KeyPair key_;
  ControlPort control_;
};

}  // namespace kelvra::test
