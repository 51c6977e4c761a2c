#include "base/http.h"

#include "base/text.h"

namespace kelvra {

namespace {

constexpr std::string_view textBadMethod = "Недопустимый метод запроса";
constexpr std::string_view textBadHeader = "Недопустимый заголовок запроса";
constexpr std::string_view textUserInfoInUrl =
    "Адрес сервера не должен содержать имя пользователя или пароль";
// Said instead of the parser's own text when the address may hold a password.
constexpr std::string_view textBadAddress = "Некорректный адрес запроса";
constexpr std::string_view textBadPort = "Некорректный номер порта в адресе ";
constexpr std::string_view textBadCredentials =
    "Имя пользователя или пароль для сервера содержат недопустимые символы";
constexpr std::string_view textProxyWantsCredentials =
    "Прокси-сервер требует имя пользователя и пароль: ";
constexpr std::string_view textProxyRefusedCredentials =
    "Прокси-сервер не принял имя пользователя и пароль: ";

// An HTTP token: letters, digits and !#$%&'*+-.^_`|~.
bool isToken(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum &&
        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool validHeaderValue(std::string_view value) {
  for (unsigned char c : value) {
    if ((isControl(c) && c != '\t') || c >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreAsciiCase(key, name)) return value;
  }
  return std::nullopt;
}

Result<Url> checkRequest(const HttpRequest& request) {
  auto url = parseUrl(request.url);
  if (!url) {
    // The parser's text quotes the address, and a password before an "@" may be in it.
    if (request.url.find('@') != std::string::npos) return fail(std::string(textBadAddress));
    return fail(url.error());
  }
  if ((url->scheme != "https" && url->scheme != "http") || url->host.empty()) {
    return fail(std::string(httpText::badScheme) + url->toString());
  }
  if (!url->port.empty() && !portNumber(url->port)) {
    return fail(std::string(textBadPort) + url->toString());
  }
  if (url->hasUserInfo) return fail(std::string(textUserInfoInUrl));
  if (request.method != "GET" && request.method != "POST") return fail(std::string(textBadMethod));
  for (const auto& [name, value] : request.headers) {
    if (!isToken(name) || !validHeaderValue(value)) return fail(std::string(textBadHeader));
  }
  if (request.basicAuth) {
    const auto& [user, password] = *request.basicAuth;
    // "user:password" is split at its first colon, so a colon can only be in the password.
    if (hasControl(user) || hasControl(password) || user.find(':') != std::string::npos) {
      return fail(std::string(textBadCredentials));
    }
  }
  return url;
}

std::vector<std::pair<std::string, std::string>> parseResponseHeaders(std::string_view block) {
  std::vector<std::pair<std::string, std::string>> headers;
  // Whether the line before was a header kept, so that the continuation of a skipped line is
  // not glued onto an earlier header.
  bool continuable = false;
  while (!block.empty()) {
    std::string_view line = takeLine(block);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // An interim answer (100 Continue) came first: only the last response counts.
      headers.clear();
      continuable = false;
      continue;
    }
    if (line.starts_with(' ') || line.starts_with('\t')) {
      const std::string_view more = trimAsciiSpace(line);
      if (!continuable || more.empty()) continue;
      std::string& value = headers.back().second;
      if (!value.empty()) value += ' ';
      value += more;
      continue;
    }
    const std::size_t colon = line.find(':');
    const std::string_view name = colon == std::string_view::npos
                                      ? std::string_view()
                                      : trimAsciiSpace(line.substr(0, colon));
    continuable = !name.empty();
    if (!continuable) continue;
    headers.emplace_back(std::string(name), std::string(trimAsciiSpace(line.substr(colon + 1))));
  }
  return headers;
}

Error proxyAuthError(bool credentialsSent, std::string_view proxy) {
  return Error(
      std::string(credentialsSent ? textProxyRefusedCredentials : textProxyWantsCredentials) +
      std::string(proxy));
}

// The shared clients are never destroyed: background threads may still be sending when the
// process ends, and a client destroyed by the exit handlers would be used after its end.
const HttpClient& httpClient() {
  static const HttpClient& client = *makeHttpClient(std::chrono::seconds(25)).release();
  return client;
}

const HttpClient& downloadClient() {
  static const HttpClient& client = *makeHttpClient(std::chrono::seconds(120)).release();
  return client;
}

HttpClients sharedHttpClients() { return {httpClient(), downloadClient()}; }

}  // namespace kelvra
