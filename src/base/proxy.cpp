#include "base/proxy.h"

#include "base/text.h"

namespace kelvra {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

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

bool excluded(const Url& url, std::string_view noProxy) {
  const std::string host = bare(lower(url.host));
  const bool address = ipAddress(host);
  std::size_t start = 0;
  while (start <= noProxy.size()) {
    const std::size_t comma = noProxy.find(',', start);
    std::string entry = lower(trimSpace(noProxy.substr(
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

}  // namespace kelvra
