// What the test programs share about the local servers scripts/test starts: their settings
// from KELVRA_TEST_* variables, requests to their plain-HTTP control ports, and the request
// logs those ports return.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/http.h"

namespace kelvra::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first header of that name, compared without regard to case.
[[nodiscard]] std::optional<std::string> headerValue(const HeaderList& headers,
                                                     std::string_view name);

// A variable that must be set and not empty; the error names it and who sets it.
[[nodiscard]] Result<std::string> requiredVariable(const char* name, std::string_view startedBy);
// The same, holding a port from 1 to 65535.
[[nodiscard]] Result<int> portVariable(const char* name, std::string_view startedBy);

// One logged request as the servers write it: strings, and headers as [name, value] pairs.
[[nodiscard]] std::string stringOr(const nlohmann::json& item, const char* key);
[[nodiscard]] std::optional<std::string> optionalString(const nlohmann::json& item,
                                                        const char* key);
[[nodiscard]] HeaderList headersOf(const nlohmann::json& item);

// The control port of one server, named in error texts.
class ControlPort {
 public:
  ControlPort() = default;
  ControlPort(std::string serverName, int port);

  // A 2xx answer, or an error naming the server, the path and the status.
  [[nodiscard]] Result<HttpResponse> send(std::string method, std::string_view path,
                                          std::string body) const;
  // GET /requests (or another log): the logged requests, each a JSON object.
  [[nodiscard]] Result<std::vector<nlohmann::json>> requestLog(
      std::string_view path = "/requests") const;

 private:
  std::string serverName_;
  int port_ = 0;
  std::shared_ptr<const HttpClient> client_;
};

}  // namespace kelvra::test
