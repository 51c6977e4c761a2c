// The proxy on Windows: the process environment read as UTF-16 (getenv would give the ANSI
// code page's version, which cannot hold every host name, and misses values set with
// SetEnvironmentVariableW), and without it the proxy Windows is configured with.
#include <optional>
#include <string>

#include "base/bounded_call.h"
#include "base/proxy.h"
#include "base/system_library_win.h"
#include "base/text_win.h"
#include "base/winhttp_win.h"

namespace kelvra {

namespace {

// The variable's value; absent or unreadable counts as empty.
std::string variable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return {};  // absent (ERROR_ENVVAR_NOT_FOUND) or empty
    // A value that does not fit comes back as the size it needs, terminator included.
    if (n < value.size()) {
      value.resize(n);
      return fromWinText(value);
    }
    if (n > 32767) return {};
    value.resize(n);
  }
}

std::string env(const wchar_t* upper, const wchar_t* lower) {
  if (std::string v = variable(upper); !v.empty()) return v;
  return variable(lower);
}

// WinHTTP's automatic proxy (WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY) came with Windows 8.1 (6.3).
// RtlGetVersion tells the version as it is; GetVersionEx depends on the manifest of the
// executable that asks.
bool automaticProxyAvailable() {
  static const bool available = [] {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    RtlGetVersionFn rtlGetVersion = nullptr;
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr || !lookUp(ntdll, "RtlGetVersion", rtlGetVersion)) return false;
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (rtlGetVersion(&version) != 0) return false;
    return version.dwMajorVersion > 6 ||
           (version.dwMajorVersion == 6 && version.dwMinorVersion >= 3);
  }();
  return available;
}

// The current user's Internet settings; none readable is the same as none set.
SystemProxySettings userProxySettings(const WinHttpApi& api) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!api.getUserProxyConfig(&config)) return {};
  SystemProxySettings settings;
  settings.autoDetect = config.fAutoDetect != FALSE;
  settings.autoConfigUrl = takeGlobalText(config.lpszAutoConfigUrl);
  settings.proxy = takeGlobalText(config.lpszProxy);
  settings.bypass = takeGlobalText(config.lpszProxyBypass);
  return settings;
}

// What the script or detection says for `url`: a proxy address, empty for direct, or nothing
// when neither found an answer (then Windows falls back on the fixed proxy, and so do we).
// WinHttpGetProxyForUrl blocks while it downloads and runs the script, so it runs bounded by
// the exchange's deadline and the caller's cancellation.
Result<std::optional<std::string>> askProxyForUrl(const WinHttpApi& api, const Context& context,
                                                  const Url& url, const ProxyPlan& plan) {
  const std::string key = "proxy for " + url.scheme + "://" + url.authority();
  return callBounded<std::optional<std::string>>(
      context, key, [&api, url, plan]() -> Result<std::optional<std::string>> {
        auto address = winText(url.toString());
        auto script = winText(plan.autoConfigUrl);
        if (!address || !script) return std::optional<std::string>();
        // A session of its own, synchronous and direct, only for the lookup.
        InternetHandle session(api.open(L"" KELVRA_PROGRAM_NAME, WINHTTP_ACCESS_TYPE_NO_PROXY,
                                        WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                        /*flags=*/0));
        if (!session.valid()) return std::optional<std::string>();
        // A script server that does not answer gives up long before the exchange would, so a
        // lookup left running by a cancelled request does not hold the process at its end.
        constexpr int kScriptMs = 10000;
        api.setTimeouts(session.get(), kScriptMs, kScriptMs, kScriptMs, kScriptMs);
        WINHTTP_AUTOPROXY_OPTIONS options{};
        if (plan.autoDetect) {
          options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
          options.dwAutoDetectFlags =
              WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
        }
        if (!plan.autoConfigUrl.empty()) {
          options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
          options.lpszAutoConfigUrl = script->c_str();
        }
        // A script server that asks for the Windows login gets it, as it would in a browser.
        options.fAutoLogonIfChallenged = TRUE;
        WINHTTP_PROXY_INFO info{};
        if (!api.getProxyForUrl(session.get(), address->c_str(), &options, &info)) {
          return std::optional<std::string>();
        }
        const std::string proxy = takeGlobalText(info.lpszProxy);
        const std::string bypass = takeGlobalText(info.lpszProxyBypass);
        // The script's answer stands as it is, loopback hosts included; only a bypass list
        // that comes with it is applied.
        if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY ||
            (!bypass.empty() && bypassesProxy(url, bypass))) {
          return std::optional<std::string>(std::string());
        }
        return std::optional<std::string>(proxyFromList(proxy, url.scheme));
      });
}

// The proxy address for `url` when the environment does not name one: the script's or the
// detected one's answer first, the fixed proxy if they have none.
Result<std::string> systemProxyFor(const WinHttpApi& api, const Context& context, const Url& url,
                                   const ProxyPlan& plan) {
  if (!plan.autoDetect && plan.autoConfigUrl.empty()) return plan.proxy;
  auto answer = askProxyForUrl(api, context, url, plan);
  if (!answer) return fail(answer.error());
  return answer->value_or(plan.proxy);
}

}  // namespace

ProxyEnvironment ProxyEnvironment::fromProcess() {
  return {env(L"HTTPS_PROXY", L"https_proxy"), env(L"HTTP_PROXY", L"http_proxy"),
          env(L"NO_PROXY", L"no_proxy")};
}

std::string takeGlobalText(wchar_t* text) {
  if (text == nullptr) return {};
  std::string out = fromWinText(std::wstring_view(text));
  ::GlobalFree(text);
  return out;
}

Result<WindowsProxy> windowsProxyFor(const WinHttpApi& api, const Context& context,
                                     const Url& url) {
  const bool automatic = automaticProxyAvailable();
  const ProxyPlan plan =
      planProxy(url, ProxyEnvironment::fromProcess(),
                automatic ? SystemProxySettings() : userProxySettings(api), automatic);
  WindowsProxy chosen{plan.automatic, plan.proxy, plan.fromEnvironment};
  if (!plan.fromEnvironment && !plan.automatic) {
    auto found = systemProxyFor(api, context, url, plan);
    if (!found) return fail(found.error());
    chosen.proxy = std::move(*found);
  }
  return chosen;
}

}  // namespace kelvra
