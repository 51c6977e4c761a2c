// The process environment read as UTF-16: getenv would give the ANSI code page's version,
// which cannot hold every host name, and misses values set with SetEnvironmentVariableW.
#include <string>

#include "base/proxy.h"
#include "base/text_win.h"
#include "base/windows_include.h"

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

}  // namespace

ProxyEnvironment ProxyEnvironment::fromProcess() {
  return {env(L"HTTPS_PROXY", L"https_proxy"), env(L"HTTP_PROXY", L"http_proxy"),
          env(L"NO_PROXY", L"no_proxy")};
}

}  // namespace kelvra
