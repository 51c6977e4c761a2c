// winhttp.dll as the Windows backends use it: its procedures, loaded from System32 at first use,
// and the handles it gives out. Included only by *_win.cpp and http_winhttp.cpp.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/unique_handle.h"
#include "base/url.h"
#include "base/windows_include.h"

#include <winhttp.h>

namespace kelvra {

struct WinHttpApi {
  HMODULE module = nullptr;
  decltype(&::WinHttpOpen) open = nullptr;
  decltype(&::WinHttpConnect) connect = nullptr;
  decltype(&::WinHttpOpenRequest) openRequest = nullptr;
  decltype(&::WinHttpSetOption) setOption = nullptr;
  decltype(&::WinHttpSetTimeouts) setTimeouts = nullptr;
  decltype(&::WinHttpSetStatusCallback) setStatusCallback = nullptr;
  decltype(&::WinHttpSetCredentials) setCredentials = nullptr;
  decltype(&::WinHttpAddRequestHeaders) addRequestHeaders = nullptr;
  decltype(&::WinHttpSendRequest) sendRequest = nullptr;
  decltype(&::WinHttpReceiveResponse) receiveResponse = nullptr;
  decltype(&::WinHttpQueryHeaders) queryHeaders = nullptr;
  decltype(&::WinHttpReadData) readData = nullptr;
  decltype(&::WinHttpCloseHandle) closeHandle = nullptr;
  decltype(&::WinHttpQueryOption) queryOption = nullptr;
  decltype(&::WinHttpQueryAuthSchemes) queryAuthSchemes = nullptr;
  decltype(&::WinHttpGetIEProxyConfigForCurrentUser) getUserProxyConfig = nullptr;
  decltype(&::WinHttpGetProxyForUrl) getProxyForUrl = nullptr;
};

// Loaded once, on first use, by whichever thread gets there first, and never unloaded.
[[nodiscard]] Result<const WinHttpApi*> winHttp();

struct InternetTraits {
  using Handle = HINTERNET;
  static Handle invalid() { return nullptr; }
  // Only called once a handle exists, so the library is loaded by then.
  static void close(Handle h) {
    const DWORD saved = ::GetLastError();
    (*winHttp())->closeHandle(h);
    ::SetLastError(saved);
  }
};
using InternetHandle = UniqueHandle<InternetTraits>;

// A string WinHTTP allocated with GlobalAlloc, as UTF-8; the allocation is freed.
[[nodiscard]] std::string takeGlobalText(wchar_t* text);

// How a request to `url` finds its proxy (see planProxy): WinHTTP's automatic proxy, a named
// one, or none.
struct WindowsProxy {
  bool automatic = false;
  std::string proxy{};  // "http://host:port" as parseProxy reads it; empty for none
  bool fromEnvironment = false;
};
// The environment first, then what Windows is configured with. Running a configuration script
// counts against the context.
[[nodiscard]] Result<WindowsProxy> windowsProxyFor(const WinHttpApi& api, const Context& context,
                                                   const Url& url);

}  // namespace kelvra
