// The proxy for a request, from the conventional environment variables, and its address taken
// apart for the backends.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/url.h"

namespace kelvra {

struct ProxyEnvironment {
  std::string httpsProxy;  // HTTPS_PROXY, else https_proxy
  std::string httpProxy;   // HTTP_PROXY, else http_proxy
  std::string noProxy;     // NO_PROXY, else no_proxy

  [[nodiscard]] static ProxyEnvironment fromProcess();
};

// The proxy address for a request to `url` ("http://host:port"), or empty for a direct
// connection. An https request uses HTTPS_PROXY, an http request HTTP_PROXY; a proxy value
// without a scheme is taken as http://. NO_PROXY is a comma-separated list of host names
// (matching the host and its sub-domains; a leading "." or "*." is allowed), IP addresses,
// optional ":port", or "*" for everything.
[[nodiscard]] std::string proxyFor(const Url& url, const ProxyEnvironment& env);

struct ProxyCredentials {
  std::string user;
  std::string password;  // empty when the address has none
};

// A proxy address taken apart for a backend: where the proxy is and whom to log in as.
struct ProxyServer {
  Url url;  // scheme, host and port (80 for http and 443 for https when not written); no path
  std::optional<ProxyCredentials> credentials;  // from "user:password@", percent-decoded
};

// "http://[user[:password]@]host[:port]" as proxyFor returns it. Refused: an address that is not
// http or https with a host and a valid port, and credentials with a bad percent escape, or
// that decode to a control byte (NUL would cut them short in one backend and vanish in the
// other), to bytes that are not UTF-8, or to a user name with a colon. The errors never quote
// the address, which may hold a password.
[[nodiscard]] Result<ProxyServer> parseProxy(std::string_view address);

}  // namespace kelvra
