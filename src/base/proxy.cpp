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
  // A colon marks IPv6, as a host carries no port here; digits and dots alone count as IPv4
  // without checking the ranges.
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
    // After the last entry start lands one past the size, which ends the loop; stopping at the
    // size itself would not, as the condition allows equality.
    start = comma == std::string_view::npos ? noProxy.size() + 1 : comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    std::string port;
    // "host:port", but not the colons of an IPv6 literal without brackets.
    if (const std::size_t c = entry.rfind(':'); c != std::string::npos && entry.find(':') == c) {
      port = entry.substr(c + 1);
      entry = entry.substr(0, c);
    } else if (entry.starts_with('[')) {
      // "[::1]:8080" splits into "[::1]" and "8080"; the brackets come off later in bare.
      if (const std::size_t close = entry.find("]:"); close != std::string::npos) {
        port = entry.substr(close + 2);
        entry = entry.substr(0, close + 1);
      }
    }
    // An entry's port is compared with the effective one, so "example.com:443" covers an https URL
    // with no port written.
    if (!port.empty() && port != defaultPort(url)) continue;
    entry = bare(std::move(entry));
    if (address) {
      if (host == entry) return true;
      continue;
    }
    // "*.example.com" becomes ".example.com", which matches both "a.example.com" and
    // "example.com". A plain entry is compared with a dot in front, so "example.com" does not
    // match "badexample.com".
    if (entry.starts_with("*.")) entry = entry.substr(1);
    if (entry.starts_with('.')) {
      if (host.ends_with(entry) || host == entry.substr(1)) return true;
    } else if (host == entry || (host.size() > entry.size() && host.ends_with("." + entry))) {
      return true;
    }
  }
  return false;
}

// `text` against `pattern`, where "*" stands for any run of characters (none included). The
// classic two-cursor walk: on a mismatch only the last "*" is widened, so nothing recurses.
bool wildcardMatch(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool loopback(std::string_view host) {
  return host == "localhost" || host == "::1" || (ipAddress(host) && host.starts_with("127."));
}

// The entries of a Windows list, split at any of `separators`, blanks trimmed, empty ones gone.
template <typename Visit>
void forEachEntry(std::string_view list, std::string_view separators, Visit visit) {
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find_first_of(separators, start);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view entry = list.substr(start, end - start);
    start = end + 1;
    if (!entry.empty() && !visit(entry)) return;
  }
}

}  // namespace

ProxyPlan planProxy(const Url& url, const ProxyEnvironment& env, const SystemProxySettings& system,
                    bool automaticAvailable) {
  ProxyPlan plan;
  const std::string& variable = url.scheme == "https" ? env.httpsProxy : env.httpProxy;
  if (!variable.empty()) {
    plan.fromEnvironment = true;
    plan.proxy = proxyFor(url, env);
    return plan;
  }
  if (automaticAvailable) {
    plan.automatic = true;
    return plan;
  }
  plan.autoDetect = system.autoDetect;
  plan.autoConfigUrl = system.autoConfigUrl;
  if (!bypassesProxy(url, system.bypass)) plan.proxy = proxyFromList(system.proxy, url.scheme);
  return plan;
}

std::string proxyFromList(std::string_view list, std::string_view scheme) {
  std::string own, shared;
  bool sharedSeen = false;
  forEachEntry(list, "; \t\r\n", [&](std::string_view entry) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      if (!sharedSeen) {
        sharedSeen = true;
        shared = std::string(entry);
      }
      return true;
    }
    if (asciiLower(entry.substr(0, equals)) != scheme) return true;
    own = std::string(entry.substr(equals + 1));
    return own.empty();
  });
  std::string proxy = own.empty() ? shared : own;
  if (proxy.empty() || asciiLower(proxy) == "direct") return {};
  return proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
}

bool bypassesProxy(const Url& url, std::string_view bypass) {
  const std::string host = bare(asciiLower(url.host));
  const std::string port = defaultPort(url);
  bool bypassed = false;
  bool loopbackProxied = false;
  forEachEntry(bypass, ";, \t\r\n", [&](std::string_view written) {
    std::string entry = asciiLower(written);
    if (entry == "<-loopback>") {
      loopbackProxied = true;
      return true;
    }
    if (entry == "<local>") {
      if (host.find('.') == std::string::npos && !ipAddress(host)) bypassed = true;
      return true;
    }
    if (const std::size_t scheme = entry.find("://"); scheme != std::string::npos) {
      if (entry.substr(0, scheme) != url.scheme) return true;
      entry = entry.substr(scheme + 3);
    }
    std::string entryPort;
    // "host:port", "[::1]:port", but not the colons of a bare IPv6 address.
    if (entry.starts_with('[')) {
      if (const std::size_t close = entry.find("]:"); close != std::string::npos) {
        entryPort = entry.substr(close + 2);
        entry = entry.substr(0, close + 1);
      }
    } else if (const std::size_t c = entry.rfind(':');
               c != std::string::npos && entry.find(':') == c) {
      entryPort = entry.substr(c + 1);
      entry = entry.substr(0, c);
    }
    if (!entryPort.empty() && entryPort != "*" && entryPort != port) return true;
    if (wildcardMatch(bare(std::move(entry)), host)) bypassed = true;
    return true;
  });
  return bypassed || (!loopbackProxied && loopback(host));
}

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
