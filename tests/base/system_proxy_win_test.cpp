// The proxy of the user's Internet settings, as the WinHTTP client finds it, against the local
// HTTPS test server and tinyproxy (tests/base/http_test.cpp sets them up the same way). The
// settings are written where Windows keeps them, the current user's
// Connections\DefaultConnectionSettings, only around each request, and put back after.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/http.h"
#include "base/windows_include.h"
#include "support/environment.h"
#include "support/fixtures.h"
#include "support/test_server.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;
using test::IsOk;

constexpr const wchar_t* kConnections =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
constexpr const wchar_t* kDefaultConnection = L"DefaultConnectionSettings";

// The flags of the binary record, as the Internet Options dialog writes them.
constexpr std::uint32_t proxyTypeDirect = 1, proxyTypeProxy = 2, proxyTypeScript = 4,
                        proxyTypeDetect = 8;

struct Settings {
  std::uint32_t flags = proxyTypeDirect;
  std::string proxy{};
  std::string bypass{};
  std::string script{};
};

// The record: version, change counter, flags, then the proxy, the bypass list and the script
// address, each as a length and its bytes, then fields for detection results left zero.
std::vector<BYTE> record(const Settings& s) {
  std::vector<BYTE> out;
  auto word = [&out](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
  };
  auto text = [&](const std::string& t) {
    word(static_cast<std::uint32_t>(t.size()));
    out.insert(out.end(), t.begin(), t.end());
  };
  word(0x46);
  word(1);
  word(s.flags);
  text(s.proxy);
  text(s.bypass);
  text(s.script);
  out.resize(out.size() + 32, 0);
  return out;
}

// The user's settings replaced for the life of the object; the earlier value (or its absence)
// comes back after.
class ScopedInternetSettings {
 public:
  explicit ScopedInternetSettings(const Settings& settings) {
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, /*reserved=*/0, /*class=*/nullptr,
                          /*options=*/0, KEY_QUERY_VALUE | KEY_SET_VALUE, /*security=*/nullptr,
                          &key_, /*disposition=*/nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      ADD_FAILURE() << "cannot open HKCU\\...\\Internet Settings\\Connections";
      return;
    }
    DWORD size = 0;
    if (::RegQueryValueExW(key_, kDefaultConnection, nullptr, nullptr, nullptr, &size) ==
        ERROR_SUCCESS) {
      old_.emplace(size);
      if (::RegQueryValueExW(key_, kDefaultConnection, nullptr, nullptr, old_->data(), &size) !=
          ERROR_SUCCESS) {
        old_.reset();
      }
    }
    const std::vector<BYTE> value = record(settings);
    EXPECT_EQ(::RegSetValueExW(key_, kDefaultConnection, /*reserved=*/0, REG_BINARY, value.data(),
                               static_cast<DWORD>(value.size())),
              ERROR_SUCCESS);
  }
  ~ScopedInternetSettings() {
    if (key_ == nullptr) return;
    if (old_) {
      ::RegSetValueExW(key_, kDefaultConnection, 0, REG_BINARY, old_->data(),
                       static_cast<DWORD>(old_->size()));
    } else {
      ::RegDeleteValueW(key_, kDefaultConnection);
    }
    ::RegCloseKey(key_);
  }
  ScopedInternetSettings(const ScopedInternetSettings&) = delete;
  ScopedInternetSettings& operator=(const ScopedInternetSettings&) = delete;

 private:
  HKEY key_ = nullptr;
  std::optional<std::vector<BYTE>> old_;
};

// Windows 8.1 and later give WinHTTP an automatic proxy, which Wine 8 accepts and then runs
// without the user's settings.
bool hasAutomaticProxy() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  auto rtlGetVersion = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  if (rtlGetVersion == nullptr || rtlGetVersion(&v) != 0) return false;
  return v.dwMajorVersion > 6 || (v.dwMajorVersion == 6 && v.dwMinorVersion >= 3);
}

class SystemProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (hasAutomaticProxy() && test::runningUnderWine()) {
      GTEST_SKIP() << "Wine's WinHTTP runs its automatic proxy (Windows 8.1 and later) without "
                      "the user's settings; run with the prefix set to Windows 7";
    }
    auto server = test::TestServer::fromEnvironment();
    if (!server) GTEST_SKIP() << server.error().message();
    server_.emplace(std::move(*server));
    auto proxy = test::TestProxy::fromEnvironment();
    if (!proxy) GTEST_SKIP() << proxy.error().message();
    proxy_ = std::move(*proxy);
    ASSERT_THAT(server_->reset(), IsOk());
  }
  void TearDown() override {
    if (server_) static_cast<void>(server_->reset());
  }

  // Named apart from the server's 127.0.0.1: WinHTTP under Wine takes a proxy with the same
  // host name as the server for no proxy at all.
  std::string proxy() const { return "localhost:" + std::to_string(proxy_.port); }

  // The proxy may write its log line a moment after the tunnel opened.
  int connectsAfter(int expected) const {
    Result<int> connects = proxy_.connectsTo(server_->httpsPort());
    const Context waiting;
    for (int i = 0; i < 20 && connects && *connects < expected; ++i) {
      waiting.sleepFor(100ms);
      connects = proxy_.connectsTo(server_->httpsPort());
    }
    EXPECT_THAT(connects, IsOk());
    return connects ? *connects : -1;
  }

  // Nothing from the developer's own environment may decide instead of the settings.
  test::ScopedEnv httpsProxy_{"HTTPS_PROXY", std::nullopt};
  test::ScopedEnv httpsProxyLower_{"https_proxy", std::nullopt};
  test::ScopedEnv httpProxy_{"HTTP_PROXY", std::nullopt};
  test::ScopedEnv httpProxyLower_{"http_proxy", std::nullopt};
  test::ScopedEnv noProxy_{"NO_PROXY", std::nullopt};
  test::ScopedEnv noProxyLower_{"no_proxy", std::nullopt};
  std::optional<test::TestServer> server_;
  test::TestProxy proxy_;
  std::unique_ptr<HttpClient> client_ = makeHttpClient(10s);
};

TEST_F(SystemProxyTest, TheUsersInternetSettingsChooseTheRoute) {
  enum Route { viaProxy, direct, fails };
  const std::string unreachable = "127.0.0.1:1";
  struct Case {
    const char* name;
    Settings settings;
    std::optional<std::string> httpsProxy;  // HTTPS_PROXY around the request
    Route route;
    const char* refusal = nullptr;  // how the error starts, for a request that fails
  } cases[] = {
      {"the fixed proxy carries the request",
       {proxyTypeDirect | proxyTypeProxy, proxy(), "<-loopback>"},
       std::nullopt,
       viaProxy},
      {"a proxy for https of its own",
       {proxyTypeDirect | proxyTypeProxy, "http=" + unreachable + ";https=" + proxy(),
        "<-loopback>"},
       std::nullopt,
       viaProxy},
      {"a proxy for plain http only leaves https direct",
       {proxyTypeDirect | proxyTypeProxy, "http=" + proxy(), "<-loopback>"},
       std::nullopt,
       direct},
      {"the host on the bypass list goes direct",
       {proxyTypeDirect | proxyTypeProxy, proxy(), "<-loopback>;example.org;127.0.0.1"},
       std::nullopt,
       direct},
      {"a wildcard on the bypass list",
       {proxyTypeDirect | proxyTypeProxy, proxy(), "<-loopback>;127.0.*"},
       std::nullopt,
       direct},
      {"other hosts on the bypass list still go through the proxy",
       {proxyTypeDirect | proxyTypeProxy, proxy(), "<-loopback>;<local>;*.example.org"},
       std::nullopt,
       viaProxy},
      {"a loopback host goes around the proxy unless the list says <-loopback>",
       {proxyTypeDirect | proxyTypeProxy, proxy(), "example.org"},
       std::nullopt,
       direct},
      {"a proxy written down but switched off is not used",
       {proxyTypeDirect, proxy(), "<-loopback>"},
       std::nullopt,
       direct},
      {"the configuration script names the proxy",
       {proxyTypeDirect | proxyTypeScript, "", "", server_->proxyScriptUrl("PROXY " + proxy())},
       std::nullopt,
       viaProxy},
      {"the script's answer wins over the fixed proxy",
       {proxyTypeDirect | proxyTypeScript | proxyTypeProxy, unreachable, "<-loopback>",
        server_->proxyScriptUrl("PROXY " + proxy())},
       std::nullopt,
       viaProxy},
      {"a script answering DIRECT goes direct",
       {proxyTypeDirect | proxyTypeScript | proxyTypeProxy, unreachable, "<-loopback>",
        server_->proxyScriptUrl("DIRECT")},
       std::nullopt,
       direct},
      {"a script that cannot be fetched falls back on the fixed proxy",
       {proxyTypeDirect | proxyTypeScript | proxyTypeProxy, proxy(), "<-loopback>",
        "http://" + unreachable + "/proxy.pac"},
       std::nullopt,
       viaProxy},
      {"detection that finds nothing falls back on the fixed proxy",
       {proxyTypeDirect | proxyTypeDetect | proxyTypeProxy, proxy(), "<-loopback>"},
       std::nullopt,
       viaProxy},
      {"HTTPS_PROXY comes before the settings",
       {proxyTypeDirect | proxyTypeProxy, proxy(), "<-loopback>"},
       "http://" + unreachable,
       fails,
       "Не удалось подключиться к серверу"},
      {"a proxy address in the settings that cannot be one is said to be wrong",
       {proxyTypeDirect | proxyTypeProxy, "localhost:99999", "<-loopback>"},
       std::nullopt,
       fails,
       "Адрес прокси-сервера в параметрах Интернета Windows записан с ошибкой"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_THAT(server_->reset(), IsOk());
    const int before = connectsAfter(0);
    ASSERT_GE(before, 0);
    ASSERT_THAT(server_->queue({.path = "/system-proxied", .body = "through"}), IsOk());
    Result<HttpResponse> response = fail("not sent");
    {
      // Only around the request: the control port is reached through the client as well.
      const ScopedInternetSettings settings(c.settings);
      const test::ScopedEnv variable("HTTPS_PROXY", c.httpsProxy);
      const Context context;
      response = client_->send(context, {.url = server_->httpsUrl("/system-proxied")}, 1 << 20);
    }
    auto seen = server_->requests();
    ASSERT_THAT(seen, IsOk());
    if (c.route == fails) {
      ASSERT_FALSE(response) << "status " << response->status;
      EXPECT_TRUE(response.error().message().starts_with(c.refusal)) << response.error().message();
      EXPECT_TRUE(seen->empty());
      EXPECT_EQ(connectsAfter(before), before);
      continue;
    }
    ASSERT_THAT(response, IsOk());
    EXPECT_EQ(response->body, "through");
    ASSERT_EQ(seen->size(), 1u);
    // The proxy connects out from its own address; a direct request comes from 127.0.0.1.
    EXPECT_EQ((*seen)[0].remoteAddr, c.route == viaProxy ? proxy_.sourceAddress : "127.0.0.1");
    // The proxy's log shows the tunnel for a proxied request, and nothing for a direct one.
    // A direct request is already known by its address: nothing is waited for.
    const int expected = before + (c.route == viaProxy ? 1 : 0);
    EXPECT_EQ(connectsAfter(expected), expected);
  }
}

TEST_F(SystemProxyTest, AProxyAskingForAPasswordIsNamed) {
  // The test server's login proxy asks for Basic credentials, which the settings cannot hold:
  // the request ends with a message naming the proxy, and no password is tried. A plain-HTTP
  // request, which the proxy answers itself (Wine's WinHTTP mishandles a 407 to CONNECT).
  const std::string loginProxy = "localhost:" + std::to_string(server_->loginProxyPort());
  Result<HttpResponse> response = fail("not sent");
  {
    const ScopedInternetSettings settings(
        {proxyTypeDirect | proxyTypeProxy, loginProxy, "<-loopback>"});
    const Context context;
    response = client_->send(context, {.url = "http://127.0.0.1:9/plain"}, 1 << 20);
  }
  ASSERT_FALSE(response) << "status " << response->status;
  EXPECT_EQ(response.error().message(),
            "Прокси-сервер требует имя пользователя и пароль: " + loginProxy);
  auto attempts = server_->proxyAttempts();
  ASSERT_THAT(attempts, IsOk());
  ASSERT_EQ(attempts->size(), 1u);
  EXPECT_EQ((*attempts)[0].proxyAuthorization, std::nullopt);
}

}  // namespace
}  // namespace kelvra
