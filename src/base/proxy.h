// The proxy for a request, from the conventional environment variables.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace kelvra
