// The proxy for a request, from the conventional environment variables or else from the user's
// Internet settings (Windows), and its address taken apart for the backends.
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

// The user's Internet settings as Windows gives them (Internet Options, "LAN settings").
struct SystemProxySettings {
  bool autoDetect = false;      // "Automatically detect settings" (WPAD)
  std::string autoConfigUrl{};  // "Use automatic configuration script", empty for none
  std::string proxy{};          // "host:port", or per scheme "http=host:port;https=host:port"
  std::string bypass{};         // "intranet;*.example.org;<local>"
};

// How a request finds its proxy. The environment variables come first: once the one for the
// request's scheme is set, they alone decide (NO_PROXY included). Otherwise the system decides:
// on Windows 8.1 and later WinHTTP's automatic proxy, before that the user's settings, where a
// script or detection is asked first and the fixed proxy with its bypass list is the fallback
// (as Windows itself falls back when neither finds one).
struct ProxyPlan {
  std::string proxy{};  // "http://host:port" to use (or to fall back on); empty for direct
  bool fromEnvironment = false;
  bool automatic = false;       // WinHTTP finds the proxy itself
  bool autoDetect = false;      // ask WinHTTP to detect one first
  std::string autoConfigUrl{};  // ask WinHTTP to run this script first
};
[[nodiscard]] ProxyPlan planProxy(const Url& url, const ProxyEnvironment& env,
                                  const SystemProxySettings& system, bool automaticAvailable);

// The proxy a Windows proxy list names for `scheme`, as "http://host:port", or empty for none.
// Entries are separated by ";" or blanks; "https=host:port" names the proxy for one scheme, an
// entry without "scheme=" serves every scheme that has none of its own; "DIRECT" is none.
[[nodiscard]] std::string proxyFromList(std::string_view list, std::string_view scheme);

// Whether a Windows bypass list sends `url` around the proxy. Entries, separated by ";", "," or
// blanks, are host names or addresses with "*" for any run of characters, optionally with a
// scheme ("https://host") or a port ("host:8443") that must match too; "<local>" matches every
// host name without a dot. Loopback hosts (localhost, 127.x.x.x, ::1) always go around unless
// the list holds "<-loopback>".
[[nodiscard]] bool bypassesProxy(const Url& url, std::string_view bypass);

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
