// Addresses from updater.json, the command line, catalogs and the proxy variables. An address
// that parses must come back the same through its written form, with the path percent-encoded
// where a request needs it; resolving a file keeps the host; a proxy address that is accepted
// names an http or https server with a valid port and credentials that are safe to hand on.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/proxy.h"
#include "base/text.h"
#include "base/url.h"
#include "fuzz_support.h"

namespace {

using namespace kelvra;

bool sameUrl(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port && a.path == b.path &&
         a.hasQuery == b.hasQuery && a.query == b.query && a.hasFragment == b.hasFragment &&
         a.fragment == b.fragment;
}

void checkUrl(std::string_view text) {
  auto url = parseUrl(text);
  if (!url) return;
  if (asciiLower(url->scheme) != url->scheme) violated("a scheme not in lower case");
  if (url->port.find_first_not_of("0123456789") != std::string::npos)
    violated("a port with a non-digit");

  const std::string written = url->toString();
  auto again = parseUrl(written);
  if (!again) violated("toString wrote an address that does not parse");
  if (again->hasUserInfo) violated("toString kept user information");
  if (!sameUrl(*url, *again)) violated("the address changed through toString");
  if (again->toString() != written) violated("toString is not stable");

  // The query travels as it was written; the path is the part this code encodes.
  const std::string target = url->requestTarget();
  if (!target.starts_with('/')) violated("a request target without '/'");
  const std::string path =
      url->hasQuery ? target.substr(0, target.rfind("?" + url->query)) : target;
  for (unsigned char c : path) {
    if (c <= 0x20 || c >= 0x7F || c == '#' || c == '?') violated("a path byte that needs encoding");
  }

  const Url resolved = resolveFile(*url, "file.bin");
  if (resolved.host != url->host || resolved.port != url->port || resolved.scheme != url->scheme) {
    violated("resolving a file changed the server");
  }
  if (!resolved.path.ends_with("/file.bin") || resolved.hasQuery || resolved.hasFragment) {
    violated("resolving a file did not end in the file");
  }
}

void checkProxy(std::string_view text) {
  auto proxy = parseProxy(text);
  if (!proxy) return;
  const Url& url = proxy->url;
  if (url.scheme != "http" && url.scheme != "https") violated("a proxy of another scheme");
  if (url.host.empty() || !portNumber(url.port)) violated("a proxy without host or port");
  if (!proxy->credentials) return;
  const ProxyCredentials& c = *proxy->credentials;
  if (c.user.find(':') != std::string::npos) violated("a proxy user with a colon");
  for (const std::string* s : {&c.user, &c.password}) {
    if (!isValidUtf8(*s)) violated("proxy credentials that are not UTF-8");
    for (unsigned char ch : *s) {
      if (ch < 0x20 || ch == 0x7F) violated("a control byte in proxy credentials");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkUrl(text);
  checkProxy(text);

  // A segment escaped for a path decodes back to itself.
  const std::string escaped = escapePathSegment(text);
  const auto decoded = percentDecoded(escaped);
  if (!decoded || *decoded != text) violated("a path segment changed through its escapes");
  if (escaped.find_first_of("/?# ") != std::string::npos) violated("a separator left unescaped");
  return 0;
}
