/*
 * Reads the three proxy settings from the process environment; a non-empty upper-case variable
 * wins over its lower-case twin, and one unset in both spellings gives an empty string.
 */
#include <cstdlib>

#include "base/proxy.h"

namespace kelvra {

namespace {

std::string env(const char* upper, const char* lower) {
  if (const char* v = std::getenv(upper); v != nullptr && *v != '\0') return v;
  if (const char* v = std::getenv(lower); v != nullptr) return v;
  return {};
}

}  // namespace

ProxyEnvironment ProxyEnvironment::fromProcess() {
  return {env("HTTPS_PROXY", "https_proxy"), env("HTTP_PROXY", "http_proxy"),
          env("NO_PROXY", "no_proxy")};
}

}  // namespace kelvra
