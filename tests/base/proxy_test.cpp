#include "base/proxy.h"

#include <gtest/gtest.h>

#include "support/environment.h"
#include "support/fixtures.h"

namespace kelvra {
namespace {

using test::IsOk;
using test::ScopedEnv;

TEST(ProxyFor, PicksTheProxyForTheScheme) {
  struct Case {
    const char* name;
    const char* url;
    ProxyEnvironment env;
    const char* proxy;
  } cases[] = {
      {"https request uses HTTPS_PROXY",
       "https://example.org/x",
       {"http://secure:3128", "http://plain:8080", ""},
       "http://secure:3128"},
      {"http request uses HTTP_PROXY",
       "http://example.org/x",
       {"http://secure:3128", "http://plain:8080", ""},
       "http://plain:8080"},
      {"HTTP_PROXY alone is not used for https",
       "https://example.org/x",
       {"", "http://plain:8080", ""},
       ""},
      {"HTTPS_PROXY alone is not used for http",
       "http://example.org/x",
       {"http://secure:3128", "", ""},
       ""},
      {"no proxy set", "https://example.org/x", {}, ""},
      {"proxy without a scheme gets http://",
       "https://example.org/x",
       {"secure:3128", "", ""},
       "http://secure:3128"},
      {"proxy with credentials and no scheme",
       "https://example.org/x",
       {"user:pw@secure:3128", "", ""},
       "http://user:pw@secure:3128"},
      {"https proxy keeps its scheme",
       "https://example.org/x",
       {"https://secure:3129", "", ""},
       "https://secure:3129"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto url = parseUrl(c.url);
    ASSERT_THAT(url, IsOk());
    EXPECT_EQ(proxyFor(*url, c.env), c.proxy);
  }
}

TEST(ProxyFor, NoProxyExcludesHosts) {
  struct Case {
    const char* name;
    const char* url;
    const char* noProxy;
    bool direct;
  } cases[] = {
      {"star excludes everything", "https://example.org/", "*", true},
      {"star among other entries", "https://example.org/", "other.net,*", true},
      {"exact host", "https://example.org/", "example.org", true},
      {"host name matches its sub-domains", "https://files.example.org/", "example.org", true},
      {"deeper sub-domain", "https://a.b.example.org/", "example.org", true},
      {"only whole labels match", "https://badexample.org/", "example.org", false},
      {"a sub-domain entry does not cover its parent's siblings", "https://example.org/",
       "files.example.org", false},
      {"leading dot matches sub-domains", "https://files.example.org/", ".example.org", true},
      {"leading dot matches the domain itself", "https://example.org/", ".example.org", true},
      {"leading dot still needs whole labels", "https://badexample.org/", ".example.org", false},
      {"leading star-dot matches sub-domains", "https://files.example.org/", "*.example.org", true},
      {"case does not matter", "https://Files.Example.ORG/", "EXAMPLE.org", true},
      {"spaces around entries", "https://example.org/", " other.net , example.org ", true},
      {"empty entries are skipped", "https://example.org/", ",,", false},
      {"host and the default https port", "https://example.org/", "example.org:443", true},
      {"host and the default http port", "http://example.org/", "example.org:80", true},
      {"host and another port", "https://example.org/", "example.org:8443", false},
      {"host and its explicit port", "https://example.org:8443/", "example.org:8443", true},
      {"IPv4 address", "https://192.168.1.10/", "192.168.1.10", true},
      {"IPv4 address is not a prefix", "https://192.168.1.100/", "192.168.1.10", false},
      {"IPv4 address has no sub-domains", "https://127.0.0.1/", "0.0.1", false},
      {"IPv4 address and port", "https://127.0.0.1:8443/", "127.0.0.1:8443", true},
      {"IPv6 literal in brackets", "https://[::1]:8443/", "[::1]", true},
      {"IPv6 literal without brackets", "https://[::1]:8443/", "::1", true},
      {"IPv6 literal with brackets and port", "https://[::1]:8443/", "[::1]:8443", true},
      {"IPv6 literal with another port", "https://[::1]:8443/", "[::1]:9000", false},
      {"unrelated entries", "https://example.org/", "other.net,.kelvra.example", false},
  };
  const ProxyEnvironment base{"http://proxy:3128", "http://proxy:3128", ""};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto url = parseUrl(c.url);
    ASSERT_THAT(url, IsOk());
    ProxyEnvironment env = base;
    env.noProxy = c.noProxy;
    EXPECT_EQ(proxyFor(*url, env), c.direct ? "" : "http://proxy:3128");
  }
}

TEST(ProxyEnvironment, ReadsTheConventionalVariables) {
  const ScopedEnv https("HTTPS_PROXY", "http://secure:3128");
  const ScopedEnv http("HTTP_PROXY", "http://plain:8080");
  const ScopedEnv no("NO_PROXY", "example.org,.kelvra.example");
  const ProxyEnvironment env = ProxyEnvironment::fromProcess();
  EXPECT_EQ(env.httpsProxy, "http://secure:3128");
  EXPECT_EQ(env.httpProxy, "http://plain:8080");
  EXPECT_EQ(env.noProxy, "example.org,.kelvra.example");
}

TEST(ProxyEnvironment, LowerCaseNamesAreTheFallback) {
  {
    // Where names ignore case (Windows) the two spellings are one variable.
    const ScopedEnv probe("KELVRA_CASE_PROBE", "1");
    if (test::getEnv("kelvra_case_probe")) {
      GTEST_SKIP() << "environment variable names ignore case on this platform";
    }
  }
  struct Case {
    const char* name;
    std::optional<std::string> upper;
    std::optional<std::string> lower;
    const char* expected;
  } cases[] = {
      {"upper case wins", "http://upper:1", "http://lower:2", "http://upper:1"},
      {"lower case when upper is absent", std::nullopt, "http://lower:2", "http://lower:2"},
      {"lower case when upper is empty", "", "http://lower:2", "http://lower:2"},
      {"neither", std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedEnv upperHttps("HTTPS_PROXY", c.upper);
    const ScopedEnv lowerHttps("https_proxy", c.lower);
    const ScopedEnv upperHttp("HTTP_PROXY", c.upper);
    const ScopedEnv lowerHttp("http_proxy", c.lower);
    const ScopedEnv upperNo("NO_PROXY", c.upper);
    const ScopedEnv lowerNo("no_proxy", c.lower);
    const ProxyEnvironment env = ProxyEnvironment::fromProcess();
    EXPECT_EQ(env.httpsProxy, c.expected);
    EXPECT_EQ(env.httpProxy, c.expected);
    EXPECT_EQ(env.noProxy, c.expected);
  }
}

}  // namespace
}  // namespace kelvra
