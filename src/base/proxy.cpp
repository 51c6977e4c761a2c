#include "base/proxy.h"

#include "base/text.h"

namespace kelvra {

namespace {

constexpr std::string_view textBadProxy =
    "Адрес прокси-сервера в HTTPS_PROXY или HTTP_PROXY записан с ошибкой";
constexpr std::string_view textBadProxyCredentials =
    "Имя пользователя или пароль в адресе прокси-сервера записаны с ошибкой";

std::string defaultPort(const Url& url) {
  if (!url.port.empty()) return url.port;
  return url.scheme == "https" ? "443" : "80";
}

// An IPv6 literal without its brackets, so "::1" and "[::1]" name the same host.
std::string bare(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

// Addresses match only whole: "0.0.1" is no "domain" of 127.0.0.1.
bool ipAddress(std::string_view host) {
  return host.find(':') != std::string_view::npos ||
         (!host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos);
}

// The user name and password as written before the last "@" of the authority, which ends where
// parseUrl ends it.
Result<std::optional<ProxyCredentials>> credentialsIn(std::string_view address) {
  const std::size_t scheme = address.find("://");
  std::string_view authority =
      scheme == std::string_view::npos ? address : address.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view userInfo = authority.substr(0, at);
  const std::size_t colon = userInfo.find(':');
  auto user = percentDecoded(userInfo.substr(0, colon));
  auto password = percentDecoded(colon == std::string_view::npos ? std::string_view()
                                                                 : userInfo.substr(colon + 1));
  if (!user || !password || hasControl(*user) || hasControl(*password) ||
      user->find(':') != std::string::npos || !isValidUtf8(*user) || !isValidUtf8(*password)) {
    return fail(std::string(textBadProxyCredentials));
  }
  return ProxyCredentials{std::move(*user), std::move(*password)};
}

bool excluded(const Url& url, std::string_view noProxy) {
  const std::string host = bare(asciiLower(url.host));
  const bool address = ipAddress(host);
  std::size_t start = 0;
  while (start <= noProxy.size()) {
    const std::size_t comma = noProxy.find(',', start);
    std::string entry = asciiLower(trimSpace(noProxy.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    start = comma == std::string_view::npos ? noProxy.size() + 1 : comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    std::string port;
    // "host:port", but not the colons of an IPv6 literal without brackets.
    if (const std::size_t c = entry.rfind(':'); c != std::string::npos && entry.find(':') == c) {
      port = entry.substr(c + 1);
      entry = entry.substr(0, c);
    } else if (entry.starts_with('[')) {
      if (const std::size_t close = entry.find("]:"); close != std::string::npos) {
        port = entry.substr(close + 2);
        entry = entry.substr(0, close + 1);
      }
    }
    if (!port.empty() && port != defaultPort(url)) continue;
    entry = bare(std::move(entry));
    if (address) {
      if (host == entry) return true;
      continue;
    }
    if (entry.starts_with("*.")) entry = entry.substr(1);
    if (entry.starts_with('.')) {
      if (host.ends_with(entry) || host == entry.substr(1)) return true;
    } else if (host == entry || (host.size() > entry.size() && host.ends_with("." + entry))) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string proxyFor(const Url& url, const ProxyEnvironment& env) {
  const std::string& proxy = url.scheme == "https" ? env.httpsProxy : env.httpProxy;
  if (proxy.empty() || excluded(url, env.noProxy)) return {};
  return proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
}

Result<ProxyServer> parseProxy(std::string_view address) {
  auto url = parseUrl(address);
  if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty() ||
      (!url->port.empty() && !portNumber(url->port))) {
    return fail(std::string(textBadProxy));
  }
  auto credentials = credentialsIn(address);
  if (!credentials) return fail(credentials.error());
  ProxyServer proxy;
  proxy.url.scheme = url->scheme;
  proxy.url.host = url->host;
  proxy.url.port = defaultPort(*url);
  proxy.credentials = std::move(*credentials);
  return proxy;
}

}  // namespace kelvra
