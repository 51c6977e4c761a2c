// The HTTP client on Windows: WinHTTP, loaded from System32 at first use.
//
// Every exchange has its own session (so nothing is reused between requests, and the proxy is
// chosen for each request's own address: one client talks to several hosts, and WinHTTP honours
// a proxy only when it is given to the session as it opens) and runs in
// WinHTTP's asynchronous mode: the calling thread starts each step and blocks until its
// completion, a cancellation or the deadline. Abandoning an exchange closes its
// request handle, which makes WinHTTP abort whatever is pending; the buffers WinHTTP may still
// touch belong to a shared record that the request handle keeps alive until WinHTTP reports the
// handle closed.
#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto.h"
#include "base/http.h"
#include "base/proxy.h"
#include "base/system_error.h"
#include "base/system_library_win.h"
#include "base/text.h"
#include "base/text_win.h"
#include "base/url.h"
#include "base/winhttp_win.h"

namespace kelvra {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view textLoadFailed = "Не удалось загрузить системную библиотеку winhttp.dll";
constexpr std::string_view textNoAnswer = httpText::noAnswer;
constexpr std::string_view textConnectFailed = httpText::connectFailed;
constexpr std::string_view textViaProxy = " через прокси-сервер ";
constexpr std::string_view textTlsFailed = httpText::tlsFailed;
constexpr std::string_view textExchangeFailed = httpText::exchangeFailed;
constexpr std::string_view textSetupFailed = httpText::setupFailed;
constexpr std::string_view textHttpProxyOnly =
    "Прокси-сервер из HTTPS_PROXY или HTTP_PROXY должен быть задан как http://узел:порт";
constexpr std::string_view textBadSystemProxy =
    "Адрес прокси-сервера в параметрах Интернета Windows записан с ошибкой";
constexpr std::string_view textWindowsLoginRefused =
    "Прокси-сервер не принял вход с учётной записью Windows: ";
// Names the proxy in a message when Windows chose it and does not tell which it was.
constexpr std::string_view textSystemProxy = "прокси-сервер из параметров Windows";

// ---- winhttp.dll --------------------------------------------------------------------------

Result<WinHttpApi> loadWinHttp() {
  auto loaded = loadSystemLibrary(L"winhttp.dll");
  if (!loaded) return fail(wrap(std::string(textLoadFailed), loaded.error()));
  HMODULE module = *loaded;
  WinHttpApi api;
  api.module = module;
  const char* missing = nullptr;
  auto need = [&](const char* name, auto& fn) {
    if (missing == nullptr && !lookUp(module, name, fn)) missing = name;
  };
  need("WinHttpOpen", api.open);
  need("WinHttpConnect", api.connect);
  need("WinHttpOpenRequest", api.openRequest);
  need("WinHttpSetOption", api.setOption);
  need("WinHttpSetTimeouts", api.setTimeouts);
  need("WinHttpSetStatusCallback", api.setStatusCallback);
  need("WinHttpSetCredentials", api.setCredentials);
  need("WinHttpAddRequestHeaders", api.addRequestHeaders);
  need("WinHttpSendRequest", api.sendRequest);
  need("WinHttpReceiveResponse", api.receiveResponse);
  need("WinHttpQueryHeaders", api.queryHeaders);
  need("WinHttpReadData", api.readData);
  need("WinHttpCloseHandle", api.closeHandle);
  need("WinHttpQueryOption", api.queryOption);
  need("WinHttpQueryAuthSchemes", api.queryAuthSchemes);
  need("WinHttpGetIEProxyConfigForCurrentUser", api.getUserProxyConfig);
  need("WinHttpGetProxyForUrl", api.getProxyForUrl);
  if (missing != nullptr) {
    const DWORD code = ::GetLastError();
    ::FreeLibrary(module);
    return fail(wrap(std::string(textLoadFailed), win32Error(code, missing)));
  }
  return api;
}

}  // namespace

// Loaded once, on first use, by whichever thread gets there first; never destroyed, since an
// exchange may still be running on another thread when the process ends.
Result<const WinHttpApi*> winHttp() {
  static const Result<WinHttpApi>& api = *new Result<WinHttpApi>(loadWinHttp());
  if (!api) return fail(api.error());
  return &*api;
}

namespace {

// WinHTTP's own codes (12000 and up) have their texts in winhttp.dll, not in the system table.
Error winHttpError(DWORD code, std::string_view context) {
  if (code < WINHTTP_ERROR_BASE || code > WINHTTP_ERROR_BASE + 999) {
    return win32Error(code, context);
  }
  const auto api = winHttp();
  wchar_t* buffer = nullptr;
  const DWORD length =
      !api ? 0
           : ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                  FORMAT_MESSAGE_IGNORE_INSERTS,
                              (*api)->module, code, /*languageId=*/0,
                              reinterpret_cast<wchar_t*>(&buffer), /*size=*/0,
                              /*arguments=*/nullptr);
  std::string text;
  if (length != 0 && buffer != nullptr) {
    text = std::string(trimAsciiSpace(fromWinText(std::wstring_view(buffer, length))));
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  if (text.empty()) return win32Error(code, context);
  return systemError(SystemErrorKind::win32, static_cast<long>(code),
                     std::string(context) + ": " + text);
}

// ---- one exchange -------------------------------------------------------------------------

// What the completion callback shares with the waiting thread. The request handle holds a
// reference from the moment its context value is set until WinHTTP reports it closing, so the
// request body and the read buffer stay valid for as long as WinHTTP may use them.
struct Exchange {
  std::mutex mutex;
  std::condition_variable_any wake;
  bool completed = false;
  DWORD error = 0;
  DWORD bytes = 0;
  DWORD secureFlags = 0;
  std::string requestBody;
  std::vector<char> buffer = std::vector<char>(64 * 1024);

  void arm() {
    std::lock_guard lock(mutex);
    completed = false;
    error = 0;
    bytes = 0;
  }
  void complete(DWORD errorCode, DWORD byteCount) {
    {
      std::lock_guard lock(mutex);
      completed = true;
      error = errorCode;
      bytes = byteCount;
    }
    wake.notify_all();
  }
};

using ExchangeRef = std::shared_ptr<Exchange>;

void CALLBACK onStatus(HINTERNET /*handle*/, DWORD_PTR context, DWORD status, void* info,
                       DWORD infoLength) {
  // Only the request handle carries a context; the session and connection have none.
  if (context == 0) return;
  auto* ref = reinterpret_cast<ExchangeRef*>(context);
  Exchange& exchange = **ref;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      // The last callback for the request: WinHTTP is done with the buffers.
      delete ref;
      return;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info != nullptr && infoLength >= sizeof(DWORD)) {
        std::lock_guard lock(exchange.mutex);
        exchange.secureFlags |= *static_cast<const DWORD*>(info);
      }
      return;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      exchange.complete(0, 0);
      return;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      exchange.complete(0, infoLength);
      return;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
      const DWORD code = result != nullptr && result->dwError != 0 ? result->dwError
                                                                   : ERROR_WINHTTP_INTERNAL_ERROR;
      exchange.complete(code, 0);
      return;
    }
    default:
      return;
  }
}

bool isTlsFailure(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
    case ERROR_WINHTTP_SECURE_FAILURE_PROXY:
      return true;
    default:
      return false;
  }
}

// Wine reports some failures with the socket's own codes.
bool isConnectFailure(DWORD code) {
  return code == ERROR_WINHTTP_CANNOT_CONNECT || code == ERROR_WINHTTP_NAME_NOT_RESOLVED ||
         code == WSAECONNREFUSED || code == WSAEHOSTUNREACH || code == WSAENETUNREACH;
}

bool isTimeout(DWORD code) {
  return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT || code == ERROR_TIMEOUT;
}

// Why the server's certificate was refused, from the flags of the secure-failure callback.
std::string certificateProblem(DWORD flags) {
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) {
    return "сертификат сервера не заверен доверенным центром сертификации";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) {
    return "сертификат сервера выдан для другого имени";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) {
    return "срок действия сертификата сервера истёк или не наступил";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return "сертификат сервера отозван";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE) {
    return "сертификат сервера не предназначен для этой цели";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT) return "сертификат сервера недействителен";
  return {};
}

// ---- the proxy ----------------------------------------------------------------------------

// Where an exchange goes: the server and, if any, the proxy on the way.
struct Target {
  Url url;
  std::wstring host;  // without the brackets of an IPv6 literal
  INTERNET_PORT port = 0;
  bool secure = false;
  bool automaticProxy = false;  // WinHTTP finds the proxy itself
  std::wstring proxy;           // "host:port", empty for a direct connection
  std::string proxyName;        // the same for messages; never with the credentials
  bool proxyLogin = false;
  std::wstring proxyUser;
  std::wstring proxyPassword;
};

// WinHTTP talks to plain-HTTP proxies only and wants them as "host:port"; credentials in the
// address are answered to the proxy's challenge.
Status setProxy(Target& target, std::string_view address, bool fromEnvironment) {
  const std::string_view badProxy = fromEnvironment ? textHttpProxyOnly : textBadSystemProxy;
  auto proxy = parseProxy(address);
  if (!proxy) {
    if (fromEnvironment) return fail(proxy.error());
    return fail(Error(std::string(textBadSystemProxy)));
  }
  if (proxy->url.scheme != "http") return fail(Error(std::string(badProxy)));
  auto wide = winText(proxy->url.authority());
  if (!wide) return fail(Error(std::string(badProxy)));
  target.proxy = std::move(*wide);
  target.proxyName = proxy->url.authority();
  if (proxy->credentials) {
    // parseProxy has refused what is not UTF-8, so these convert.
    auto user = winText(proxy->credentials->user);
    auto password = winText(proxy->credentials->password);
    if (!user || !password) return fail(Error(std::string(textSetupFailed)));
    target.proxyLogin = true;
    target.proxyUser = std::move(*user);
    target.proxyPassword = std::move(*password);
  }
  return {};
}

// The address has passed checkRequest: http or https, a host and a valid port.
Result<Target> targetFor(const WinHttpApi& api, const Context& context, Url url) {
  Target target;
  target.secure = url.scheme == "https";
  std::string host = url.host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  auto wideHost = winText(host);
  if (!wideHost) return fail(wrap("Некорректный адрес " + url.toString(), wideHost.error()));
  target.host = std::move(*wideHost);
  if (url.port.empty()) {
    target.port = target.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  } else {
    target.port = portNumber(url.port).value_or(0);
  }
  auto chosen = windowsProxyFor(api, context, url);
  if (!chosen) return fail(chosen.error());
  target.automaticProxy = chosen->automatic;
  const std::string& proxy = chosen->proxy;
  if (!proxy.empty()) {
    if (auto set = setProxy(target, proxy, chosen->fromEnvironment); !set) return fail(set.error());
  }
  target.url = std::move(url);
  return target;
}

// "Name: value" lines as WinHTTP takes them; checkRequest has refused anything that would break
// a line or not survive the conversion.
Result<std::wstring> requestHeaders(const HttpRequest& request) {
  std::string text;
  auto add = [&](std::string_view name, std::string_view value) {
    text.append(name).append(": ").append(value).append("\r\n");
  };
  for (const auto& [name, value] : request.headers) add(name, value);
  if (request.basicAuth) {
    add("Authorization",
        "Basic " + base64Encode(request.basicAuth->first + ":" + request.basicAuth->second));
  }
  auto wide = winText(text);
  if (!wide) return fail(wrap(std::string(textSetupFailed), wide.error()));
  return wide;
}

int clampMs(Clock::duration d) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<long long>(ms, 1, INT_MAX));
}

class Transfer {
 public:
  Transfer(const WinHttpApi& api, const Context& context, Clock::time_point deadline,
           std::string host, std::string via)
      : api_(api),
        context_(context),
        deadline_(deadline),
        limit_(context, deadline),
        host_(std::move(host)),
        via_(std::move(via)) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  Result<HttpResponse> run(const HttpRequest& request, const Target& target, std::size_t bodyLimit);

 private:
  // The error for a step that WinHTTP failed with `code`.
  Error stepError(DWORD code, std::string_view call) const;
  // Why the exchange is being abandoned: the context's own reason, or the client's limit.
  Error abandonError() const;
  // Negotiate or NTLM when the proxy's 407 offers one of them, else 0.
  DWORD windowsLoginScheme(const InternetHandle& handle) const;
  // The proxy WinHTTP chose for the request, "host:port", for a message.
  std::string proxyNameOf(const InternetHandle& handle, std::string_view scheme) const;
  // Starts an asynchronous step with `start` and waits for its completion callback.
  template <typename Start>
  Status step(std::string_view call, Start start);

  const WinHttpApi& api_;
  const Context& context_;
  Clock::time_point deadline_;
  // Ends with the caller's context or at the client's own limit, whichever comes first.
  Context limit_;
  std::string host_;
  std::string via_;  // " через прокси-сервер host:port" when there is one
  ExchangeRef exchange_ = std::make_shared<Exchange>();
};

Error Transfer::abandonError() const {
  if (auto state = context_.check(); !state) return state.error();
  return Error(std::string(textNoAnswer));
}

Error Transfer::stepError(DWORD code, std::string_view call) const {
  if (context_.done()) return abandonError();
  if (isTimeout(code)) return abandonError();
  Error cause = winHttpError(code, call);
  if (isTlsFailure(code)) {
    DWORD flags = 0;
    {
      std::lock_guard lock(exchange_->mutex);
      flags = exchange_->secureFlags;
    }
    std::string text = std::string(textTlsFailed) + host_;
    if (const std::string problem = certificateProblem(flags); !problem.empty()) {
      text += ": " + problem;
    }
    return wrap(std::move(text), std::move(cause));
  }
  if (isConnectFailure(code)) {
    return wrap(std::string(textConnectFailed) + host_ + via_, std::move(cause));
  }
  return wrap(std::string(textExchangeFailed) + host_, std::move(cause));
}

DWORD Transfer::windowsLoginScheme(const InternetHandle& handle) const {
  DWORD supported = 0, first = 0, authTarget = 0;
  if (!api_.queryAuthSchemes(handle.get(), &supported, &first, &authTarget)) return 0;
  if (supported & WINHTTP_AUTH_SCHEME_NEGOTIATE) return WINHTTP_AUTH_SCHEME_NEGOTIATE;
  if (supported & WINHTTP_AUTH_SCHEME_NTLM) return WINHTTP_AUTH_SCHEME_NTLM;
  return 0;
}

std::string Transfer::proxyNameOf(const InternetHandle& handle, std::string_view scheme) const {
  WINHTTP_PROXY_INFO info{};
  DWORD size = sizeof info;
  if (api_.queryOption(handle.get(), WINHTTP_OPTION_PROXY, &info, &size) && size == sizeof info) {
    // The option's strings are the caller's to free.
    const std::string list = takeGlobalText(info.lpszProxy);
    static_cast<void>(takeGlobalText(info.lpszProxyBypass));
    const std::string proxy = proxyFromList(list, scheme);
    if (!proxy.empty()) return proxy.substr(proxy.find("://") + 3);
  }
  return std::string(textSystemProxy);
}

template <typename Start>
Status Transfer::step(std::string_view call, Start start) {
  Exchange& exchange = *exchange_;
  exchange.arm();
  // A step may complete inside the call, on this thread: the lock is not held across it.
  if (!start()) {
    const DWORD code = ::GetLastError();
    return fail(stepError(code, call));
  }
  // Woken by the completion callback, by a cancellation anywhere up the caller's contexts, or
  // at the deadline.
  std::unique_lock lock(exchange.mutex);
  if (!limit_.waitFor(exchange.wake, lock, [&exchange] { return exchange.completed; })) {
    lock.unlock();
    return fail(abandonError());
  }
  if (exchange.error != 0) {
    const DWORD code = exchange.error;
    lock.unlock();
    return fail(stepError(code, call));
  }
  return {};
}

Result<HttpResponse> Transfer::run(const HttpRequest& request, const Target& target,
                                   std::size_t bodyLimit) {
  auto method = winText(request.method);
  auto object = winText(target.url.requestTarget());
  if (!method || !object) return fail(Error("Некорректный адрес " + target.url.toString()));
  auto headers = requestHeaders(request);
  if (!headers) return fail(headers.error());

  static const std::wstring& agent =
      *new std::wstring(*winText(KELVRA_PROGRAM_NAME "/" KELVRA_PROGRAM_VERSION));
  const bool viaProxy = !target.proxy.empty() || target.automaticProxy;
  const DWORD access = target.automaticProxy ? WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
                       : viaProxy            ? WINHTTP_ACCESS_TYPE_NAMED_PROXY
                                             : WINHTTP_ACCESS_TYPE_NO_PROXY;
  InternetHandle session(api_.open(
      agent.c_str(), access, !target.proxy.empty() ? target.proxy.c_str() : WINHTTP_NO_PROXY_NAME,
      // NO_PROXY is applied before this point; "<-loopback>" keeps Windows from quietly
      // sending 127.0.0.1 and localhost around the proxy.
      !target.proxy.empty() ? L"<-loopback>" : WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  if (!session.valid()) return fail(stepError(::GetLastError(), "WinHttpOpen"));

  if (target.secure) {
    // TLS 1.2 and later only. Systems that do not know the TLS 1.3 flag refuse the whole value.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!api_.setOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                        sizeof protocols)) {
      protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
      if (!api_.setOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                          sizeof protocols)) {
        return fail(stepError(::GetLastError(), "WinHttpSetOption(SECURE_PROTOCOLS)"));
      }
    }
  }
  // Each stage may take at most what is left of the whole limit; the wait below enforces the
  // limit for the exchange as a whole.
  const int remaining = clampMs(deadline_ - Clock::now());
  if (!api_.setTimeouts(session.get(), /*resolve=*/remaining, /*connect=*/remaining,
                        /*send=*/remaining, /*receive=*/remaining)) {
    return fail(stepError(::GetLastError(), "WinHttpSetTimeouts"));
  }
  DWORD responseTimeout = static_cast<DWORD>(remaining);
  if (!api_.setOption(session.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout,
                      sizeof responseTimeout)) {
    return fail(stepError(::GetLastError(), "WinHttpSetOption(RECEIVE_RESPONSE_TIMEOUT)"));
  }
  if (api_.setStatusCallback(session.get(), onStatus,
                             WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                                 WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                             /*reserved=*/0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    return fail(stepError(::GetLastError(), "WinHttpSetStatusCallback"));
  }

  InternetHandle connection(
      api_.connect(session.get(), target.host.c_str(), target.port, /*reserved=*/0));
  if (!connection.valid()) return fail(stepError(::GetLastError(), "WinHttpConnect"));

  InternetHandle handle(api_.openRequest(
      connection.get(), method->c_str(), object->c_str(), L"HTTP/1.1", WINHTTP_NO_REFERER,
      WINHTTP_DEFAULT_ACCEPT_TYPES, target.secure ? WINHTTP_FLAG_SECURE : 0));
  if (!handle.valid()) return fail(stepError(::GetLastError(), "WinHttpOpenRequest"));

  // From here on the request handle owns one reference to the shared record.
  auto* ref = new ExchangeRef(exchange_);
  DWORD_PTR contextValue = reinterpret_cast<DWORD_PTR>(ref);
  if (!api_.setOption(handle.get(), WINHTTP_OPTION_CONTEXT_VALUE, &contextValue,
                      sizeof contextValue)) {
    const DWORD code = ::GetLastError();
    delete ref;
    return fail(stepError(code, "WinHttpSetOption(CONTEXT_VALUE)"));
  }

  // One connection per exchange, redirects answered rather than followed, no cookie jar and no
  // automatic logon (until a proxy asks for the Windows login): the exchange is exactly what the
  // caller asked for.
  DWORD disabled = WINHTTP_DISABLE_KEEP_ALIVE | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
  if (!api_.setOption(handle.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled)) {
    return fail(stepError(::GetLastError(), "WinHttpSetOption(DISABLE_FEATURE)"));
  }
  if (!headers->empty() &&
      !api_.addRequestHeaders(handle.get(), headers->c_str(), static_cast<DWORD>(-1L),
                              WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    return fail(stepError(::GetLastError(), "WinHttpAddRequestHeaders"));
  }

  exchange_->requestBody = request.body;
  if (exchange_->requestBody.size() > 0xFFFFFFFEu) return fail(Error("Слишком большой запрос"));
  const DWORD bodySize = static_cast<DWORD>(exchange_->requestBody.size());
  void* bodyData = bodySize == 0 ? WINHTTP_NO_REQUEST_DATA : exchange_->requestBody.data();
  HttpResponse response;
  DWORD status = 0;
  // A proxy that wants credentials answers 407 first; WinHTTP sends them in reply to that, once.
  bool credentialsSent = false;
  bool windowsLogin = false;
  for (;;) {
    if (auto sent = step("WinHttpSendRequest",
                         [&] {
                           return api_.sendRequest(handle.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                                   bodyData, bodySize, bodySize, contextValue);
                         });
        !sent) {
      return fail(sent.error());
    }
    if (auto received =
            step("WinHttpReceiveResponse",
                 [&] { return api_.receiveResponse(handle.get(), /*reserved=*/nullptr); });
        !received) {
      return fail(received.error());
    }
    DWORD statusSize = sizeof status;
    if (!api_.queryHeaders(handle.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize,
                           WINHTTP_NO_HEADER_INDEX)) {
      return fail(stepError(::GetLastError(), "WinHttpQueryHeaders(STATUS_CODE)"));
    }
    if (status != HTTP_STATUS_PROXY_AUTH_REQ || !viaProxy) break;
    const std::string proxyName =
        target.proxyName.empty() ? proxyNameOf(handle, target.url.scheme) : target.proxyName;
    // A 407 after the credentials is the proxy's final word.
    if (credentialsSent) {
      if (windowsLogin) return fail(Error(std::string(textWindowsLoginRefused) + proxyName));
      return fail(proxyAuthError(true, proxyName));
    }
    if (target.proxyLogin) {
      if (!api_.setCredentials(handle.get(), WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                               target.proxyUser.c_str(), target.proxyPassword.c_str(),
                               /*params=*/nullptr)) {
        return fail(stepError(::GetLastError(), "WinHttpSetCredentials"));
      }
    } else {
      // A company proxy that asks for the Windows login gets the signed-in user's, from
      // WinHTTP's automatic logon; no password is ever stored or asked for.
      const DWORD scheme = windowsLoginScheme(handle);
      if (scheme == 0) return fail(proxyAuthError(false, proxyName));
      DWORD policy = WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW;
      if (!api_.setOption(handle.get(), WINHTTP_OPTION_AUTOLOGON_POLICY, &policy, sizeof policy) ||
          !api_.setCredentials(handle.get(), WINHTTP_AUTH_TARGET_PROXY, scheme,
                               /*userName=*/nullptr, /*password=*/nullptr, /*params=*/nullptr)) {
        return fail(stepError(::GetLastError(), "WinHttpSetCredentials"));
      }
      windowsLogin = true;
    }
    credentialsSent = true;
  }
  response.status = static_cast<int>(status);

  DWORD rawSize = 0;
  if (!api_.queryHeaders(handle.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                         WINHTTP_NO_OUTPUT_BUFFER, &rawSize, WINHTTP_NO_HEADER_INDEX)) {
    const DWORD code = ::GetLastError();
    if (code != ERROR_INSUFFICIENT_BUFFER) {
      return fail(stepError(code, "WinHttpQueryHeaders(RAW_HEADERS_CRLF)"));
    }
    std::wstring raw(rawSize / sizeof(wchar_t) + 1, L'\0');
    DWORD size = static_cast<DWORD>(raw.size() * sizeof(wchar_t));
    if (!api_.queryHeaders(handle.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF,
                           WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
      return fail(stepError(::GetLastError(), "WinHttpQueryHeaders(RAW_HEADERS_CRLF)"));
    }
    if (size > raw.size() * sizeof(wchar_t)) {
      return fail(stepError(ERROR_INSUFFICIENT_BUFFER, "WinHttpQueryHeaders(RAW_HEADERS_CRLF)"));
    }
    raw.resize(size / sizeof(wchar_t));
    response.headers = parseResponseHeaders(fromWinText(raw));
  }

  // One byte past the limit tells "too long" from "exactly the limit"; nothing more is read.
  const std::size_t wanted = bodyLimit == static_cast<std::size_t>(-1) ? bodyLimit : bodyLimit + 1;
  while (response.body.size() < wanted) {
    const DWORD chunk = static_cast<DWORD>(
        std::min<std::size_t>(exchange_->buffer.size(), wanted - response.body.size()));
    if (auto read = step("WinHttpReadData",
                         [&] {
                           return api_.readData(handle.get(), exchange_->buffer.data(), chunk,
                                                /*read=*/nullptr);
                         });
        !read) {
      return fail(read.error());
    }
    DWORD got = 0;
    {
      std::lock_guard lock(exchange_->mutex);
      got = exchange_->bytes;
    }
    if (got == 0) break;
    if (got > chunk) return fail(stepError(ERROR_INVALID_DATA, "WinHttpReadData"));
    response.body.append(exchange_->buffer.data(), got);
  }
  return response;
}

class WinHttpClient final : public HttpClient {
 public:
  using HttpClient::HttpClient;

  Result<HttpResponse> send(const Context& context, const HttpRequest& request,
                            std::size_t bodyLimit) const override {
    Clock::time_point deadline = Clock::now() + timeLimit();
    if (const auto contextDeadline = context.deadline();
        contextDeadline && *contextDeadline < deadline) {
      deadline = *contextDeadline;
    }
    auto url = checkRequest(request);
    if (!url) return fail(url.error());
    if (auto state = context.check(); !state) return fail(state.error());
    const auto api = winHttp();
    if (!api) return fail(api.error());
    // Finding the proxy may run a script: it counts against the exchange's limit.
    const Context limit(context, deadline);
    auto target = targetFor(**api, limit, std::move(*url));
    if (!target) return fail(target.error());
    Transfer transfer(
        **api, context, deadline, target->url.authority(),
        target->proxyName.empty() ? std::string() : std::string(textViaProxy) + target->proxyName);
    return transfer.run(request, *target, bodyLimit);
  }
};

}  // namespace

std::unique_ptr<HttpClient> makeHttpClient(std::chrono::milliseconds timeLimit) {
  return std::make_unique<WinHttpClient>(timeLimit);
}

}  // namespace kelvra
