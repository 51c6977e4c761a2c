#include "base/http.h"

#include "base/text.h"

namespace kelvra {

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreAsciiCase(key, name)) return value;
  }
  return std::nullopt;
}

const HttpClient& httpClient() {
  static const std::unique_ptr<HttpClient> client = makeHttpClient(std::chrono::seconds(25));
  return *client;
}

const HttpClient& downloadClient() {
  static const std::unique_ptr<HttpClient> client = makeHttpClient(std::chrono::seconds(120));
  return *client;
}

}  // namespace kelvra
