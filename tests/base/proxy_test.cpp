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

TEST(ProxyFromList, PicksTheEntryForTheScheme) {
  struct Case {
    const char* name;
    const char* list;
    const char* scheme;
    const char* proxy;
  } cases[] = {
      {"one proxy for every scheme", "proxy:3128", "https", "http://proxy:3128"},
      {"the https entry for https", "http=plain:80;https=secure:3128", "https",
       "http://secure:3128"},
      {"the http entry for http", "http=plain:80;https=secure:3128", "http", "http://plain:80"},
      {"a scheme without an entry of its own takes the shared one", "http=plain:80 shared:8080",
       "https", "http://shared:8080"},
      {"an entry of its own wins over the shared one, in any order", "shared:8080;https=secure:1",
       "https", "http://secure:1"},
      {"only another scheme's entry is no proxy", "ftp=files:21;socks=sock:1080", "https", ""},
      {"scheme names ignore case", "HTTPS=secure:3128", "https", "http://secure:3128"},
      {"the first of several", "https=one:1;https=two:2", "https", "http://one:1"},
      {"blanks and empty entries between", " ;  https=secure:3128 ;; ", "https",
       "http://secure:3128"},
      {"a scheme written with the proxy stays", "https=http://secure:3128", "https",
       "http://secure:3128"},
      {"DIRECT is no proxy", "DIRECT", "https", ""},
      {"empty list", "", "https", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(proxyFromList(c.list, c.scheme), c.proxy);
  }
}

TEST(BypassesProxy, FollowsTheWindowsBypassList) {
  struct Case {
    const char* name;
    const char* url;
    const char* bypass;
    bool bypassed;
  } cases[] = {
      {"empty list", "https://example.org/", "", false},
      {"exact host", "https://example.org/", "example.org", true},
      {"no sub-domains without a wildcard", "https://files.example.org/", "example.org", false},
      {"wildcard for sub-domains", "https://files.example.org/", "*.example.org", true},
      {"a sub-domain wildcard leaves the domain itself", "https://example.org/", "*.example.org",
       false},
      {"wildcard inside the name", "https://files7.example.org/", "files*.example.org", true},
      {"wildcard at the end of an address", "https://192.168.1.10/", "192.168.*", true},
      {"an address prefix without a wildcard", "https://192.168.1.10/", "192.168.1.1", false},
      {"case does not matter", "https://Files.Example.ORG/", "*.EXAMPLE.org", true},
      {"later entries count", "https://example.org/", "other.net;intranet;example.org", true},
      {"commas and blanks separate too", "https://example.org/", "other.net, example.org", true},
      {"<local> takes names without a dot", "https://intranet/", "<local>", true},
      {"<local> leaves names with a dot", "https://example.org/", "<local>", false},
      {"<local> leaves addresses", "https://10.1.2.3/", "<local>", false},
      {"a port must match", "https://example.org:8443/", "example.org:8443", true},
      {"another port does not", "https://example.org/", "example.org:8443", false},
      {"the default port counts as written", "https://example.org/", "example.org:443", true},
      {"a scheme must match", "https://example.org/", "http://example.org", false},
      {"the request's own scheme", "https://example.org/", "https://example.org", true},
      {"IPv6 address in brackets", "https://[fd00::1]:8443/", "[fd00::1]", true},
      {"loopback address goes around without an entry", "https://127.0.0.1:8443/", "", true},
      {"localhost goes around without an entry", "https://localhost:8443/", "example.org", true},
      {"IPv6 loopback goes around too", "https://[::1]:8443/", "", true},
      {"<-loopback> sends loopback through the proxy", "https://127.0.0.1:8443/", "<-loopback>",
       false},
      {"<-loopback> with the host listed still goes around", "https://127.0.0.1:8443/",
       "<-loopback>;127.0.0.1", true},
      {"a name starting with 127 is no loopback", "https://127.example.org/", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto url = parseUrl(c.url);
    ASSERT_THAT(url, IsOk());
    EXPECT_EQ(bypassesProxy(*url, c.bypass), c.bypassed);
  }
}

TEST(PlanProxy, TheEnvironmentComesFirstThenTheSystem) {
  const SystemProxySettings fixed{.proxy = "corp:8080", .bypass = "*.intranet.example"};
  const SystemProxySettings script{.autoConfigUrl = "http://wpad.example/proxy.pac",
                                   .proxy = "corp:8080"};
  const SystemProxySettings detect{.autoDetect = true};
  const ProxyEnvironment variables{"http://env:3128", "", "example.org"};
  struct Case {
    const char* name;
    const char* url;
    ProxyEnvironment env;
    SystemProxySettings system;
    bool automaticAvailable;
    ProxyPlan plan;
  } cases[] = {
      {"HTTPS_PROXY wins over the settings",
       "https://files.example.net/",
       variables,
       fixed,
       false,
       {.proxy = "http://env:3128", .fromEnvironment = true}},
      {"HTTPS_PROXY wins over the automatic proxy",
       "https://files.example.net/",
       variables,
       fixed,
       true,
       {.proxy = "http://env:3128", .fromEnvironment = true}},
      {"NO_PROXY with HTTPS_PROXY goes direct, not to the settings",
       "https://example.org/",
       variables,
       fixed,
       false,
       {.fromEnvironment = true}},
      {"HTTP_PROXY alone leaves an https request to the settings",
       "https://files.example.net/",
       {"", "http://env:3128", ""},
       fixed,
       false,
       {.proxy = "http://corp:8080"}},
      {"NO_PROXY alone leaves the settings as they are",
       "https://example.org/",
       {"", "", "example.org"},
       fixed,
       false,
       {.proxy = "http://corp:8080"}},
      {"the fixed proxy",
       "https://files.example.net/",
       {},
       fixed,
       false,
       {.proxy = "http://corp:8080"}},
      {"a host on the bypass list goes direct",
       "https://files.intranet.example/",
       {},
       fixed,
       false,
       {}},
      {"the automatic proxy where the system has it",
       "https://files.example.net/",
       {},
       fixed,
       true,
       {.automatic = true}},
      {"a script is asked first, the fixed proxy is the fallback",
       "https://files.example.net/",
       {},
       script,
       false,
       {.proxy = "http://corp:8080", .autoConfigUrl = "http://wpad.example/proxy.pac"}},
      {"detection with nothing to fall back on",
       "https://files.example.net/",
       {},
       detect,
       false,
       {.autoDetect = true}},
      {"no settings at all", "https://files.example.net/", {}, {}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto url = parseUrl(c.url);
    ASSERT_THAT(url, IsOk());
    const ProxyPlan plan = planProxy(*url, c.env, c.system, c.automaticAvailable);
    EXPECT_EQ(plan.proxy, c.plan.proxy);
    EXPECT_EQ(plan.fromEnvironment, c.plan.fromEnvironment);
    EXPECT_EQ(plan.automatic, c.plan.automatic);
    EXPECT_EQ(plan.autoDetect, c.plan.autoDetect);
    EXPECT_EQ(plan.autoConfigUrl, c.plan.autoConfigUrl);
  }
}

TEST(ParseProxy, DecodesTheCredentialsInTheAddress) {
  constexpr const char* badCredentials =
      "Имя пользователя или пароль в адресе прокси-сервера записаны с ошибкой";
  constexpr const char* badAddress =
      "Адрес прокси-сервера в HTTPS_PROXY или HTTP_PROXY записан с ошибкой";
  struct Case {
    const char* name;
    const char* address;
    const char* authority;  // "host:port" as the backends connect to it
    std::optional<ProxyCredentials> credentials;
    const char* refusal;  // the whole error, or nullptr
  } cases[] = {
      {"no credentials", "http://proxy:3128", "proxy:3128", std::nullopt, nullptr},
      {"user and password", "http://kelvra:Sekret@proxy:3128", "proxy:3128",
       ProxyCredentials{"kelvra", "Sekret"}, nullptr},
      {"escaped @, colon, slash and percent in the password",
       "http://kelvra:p%40ss%3Aw%2Fo%25rd@proxy:3128", "proxy:3128",
       ProxyCredentials{"kelvra", "p@ss:w/o%rd"}, nullptr},
      {"escapes in either case", "http://%6belvra:%5a%5A@proxy:3128", "proxy:3128",
       ProxyCredentials{"kelvra", "ZZ"}, nullptr},
      {"escaped Cyrillic", "http://%D0%B8%D0%B2%D0%B0%D0%BD:%D0%96@proxy:3128", "proxy:3128",
       ProxyCredentials{"иван", "Ж"}, nullptr},
      {"Cyrillic as written", "http://иван:пароль@proxy:3128", "proxy:3128",
       ProxyCredentials{"иван", "пароль"}, nullptr},
      {"a plus stays a plus", "http://kelvra:a+b@proxy:3128", "proxy:3128",
       ProxyCredentials{"kelvra", "a+b"}, nullptr},
      {"a colon after the first belongs to the password", "http://kelvra:a:b@proxy:3128",
       "proxy:3128", ProxyCredentials{"kelvra", "a:b"}, nullptr},
      {"an unescaped @ in the password: the last one ends the credentials",
       "http://kelvra:p@ss@proxy:3128", "proxy:3128", ProxyCredentials{"kelvra", "p@ss"}, nullptr},
      {"empty password", "http://kelvra:@proxy:3128", "proxy:3128", ProxyCredentials{"kelvra", ""},
       nullptr},
      {"user without a password", "http://kelvra@proxy:3128", "proxy:3128",
       ProxyCredentials{"kelvra", ""}, nullptr},
      {"an @ in the path is no credentials", "http://proxy:3128/a@b", "proxy:3128", std::nullopt,
       nullptr},
      {"http without a port is port 80, not libcurl's 1080", "http://kelvra:pw@proxy", "proxy:80",
       ProxyCredentials{"kelvra", "pw"}, nullptr},
      {"https without a port is port 443", "https://proxy", "proxy:443", std::nullopt, nullptr},
      {"IPv6 literal keeps its brackets", "http://kelvra:pw@[::1]:3128", "[::1]:3128",
       ProxyCredentials{"kelvra", "pw"}, nullptr},
      {"a % not followed by two hex digits", "http://kelvra:50%zz@proxy:3128", nullptr,
       std::nullopt, badCredentials},
      {"a % cut short at the end of the password", "http://kelvra:Sekret%4@proxy:3128", nullptr,
       std::nullopt, badCredentials},
      {"a bad escape in the user name", "http://kel%vra:Sekret@proxy:3128", nullptr, std::nullopt,
       badCredentials},
      {"an escaped NUL would cut the password short", "http://kelvra:Sekret%00x@proxy:3128",
       nullptr, std::nullopt, badCredentials},
      {"an escaped line break", "http://kelvra:Sekret%0D%0A@proxy:3128", nullptr, std::nullopt,
       badCredentials},
      {"an escaped colon in the user name would move the split",
       "http://kel%3Avra:Sekret@proxy:3128", nullptr, std::nullopt, badCredentials},
      {"bytes that are not UTF-8", "http://kelvra:Sekret%FF@proxy:3128", nullptr, std::nullopt,
       badCredentials},
      {"not an address at all", "http://kelvra:Sekret@", nullptr, std::nullopt, badAddress},
      {"another scheme", "socks5://kelvra:Sekret@proxy:1080", nullptr, std::nullopt, badAddress},
      {"port above 65535", "http://kelvra:Sekret@proxy:65536", nullptr, std::nullopt, badAddress},
      {"a slash in the password ends the authority early", "http://kelvra:Sek/ret@proxy:3128",
       nullptr, std::nullopt, badAddress},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto proxy = parseProxy(c.address);
    if (c.refusal != nullptr) {
      ASSERT_FALSE(proxy);
      // The refusal never quotes the address, which holds the password.
      EXPECT_EQ(proxy.error().message(), c.refusal);
      continue;
    }
    ASSERT_THAT(proxy, IsOk());
    EXPECT_EQ(proxy->url.authority(), c.authority);
    EXPECT_EQ(proxy->url.toString().find('@'), std::string::npos);
    ASSERT_EQ(proxy->credentials.has_value(), c.credentials.has_value());
    if (c.credentials) {
      EXPECT_EQ(proxy->credentials->user, c.credentials->user);
      EXPECT_EQ(proxy->credentials->password, c.credentials->password);
    }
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
