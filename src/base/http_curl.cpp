// The HttpClient on Linux: libcurl (OpenSSL flavour), one easy handle per exchange, driven
// through a multi handle whose wait a cancellation wakes at once.
//
// libcurl is loaded at the first exchange, not linked: its tree of TLS, SSH, LDAP and Kerberos
// libraries took some 15 ms to map and relocate at every start, more than the offline commands
// spend on a folder of images, and most runs never touch the network.
#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/http.h"
#include "base/proxy.h"
#include "base/text.h"
#include "base/unique_handle.h"
#include "base/url.h"

namespace kelvra {

namespace {

constexpr std::string_view textConnectFailed = httpText::connectFailed;
constexpr std::string_view textTlsFailed = httpText::tlsFailed;
constexpr std::string_view textTimeLimit = httpText::noAnswer;
constexpr std::string_view textExchangeFailed = httpText::exchangeFailed;
constexpr std::string_view textSetupFailed = httpText::setupFailed;
constexpr std::string_view textLoadFailed = "Не удалось загрузить библиотеку libcurl.so.4";

// The longest single wait. curl shortens it to its own timers (the transfer's time limit among
// them) and a cancellation wakes it, so it only bounds how long a wait may last at all.
constexpr int pollMilliseconds = 60'000;

// ---- libcurl.so.4 ------------------------------------------------------------------------

struct CurlApi {
  decltype(&::curl_global_init) globalInit = nullptr;
  decltype(&::curl_easy_init) easyInit = nullptr;
  decltype(&::curl_easy_setopt) easySetopt = nullptr;
  decltype(&::curl_easy_getinfo) easyGetinfo = nullptr;
  decltype(&::curl_easy_strerror) easyStrerror = nullptr;
  decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&::curl_multi_init) multiInit = nullptr;
  decltype(&::curl_multi_add_handle) multiAddHandle = nullptr;
  decltype(&::curl_multi_remove_handle) multiRemoveHandle = nullptr;
  decltype(&::curl_multi_perform) multiPerform = nullptr;
  decltype(&::curl_multi_poll) multiPoll = nullptr;
  decltype(&::curl_multi_wakeup) multiWakeup = nullptr;
  decltype(&::curl_multi_info_read) multiInfoRead = nullptr;
  decltype(&::curl_multi_strerror) multiStrerror = nullptr;
  decltype(&::curl_multi_cleanup) multiCleanup = nullptr;
  decltype(&::curl_slist_append) slistAppend = nullptr;
  decltype(&::curl_slist_free_all) slistFreeAll = nullptr;
};

Error loaderError() {
  const char* text = ::dlerror();
  return Error(text != nullptr ? text : "dlerror");
}

Result<CurlApi> loadCurl() {
  // By its soname, so the loader looks where it would have for a linked library.
  void* module = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return fail(wrap(std::string(textLoadFailed), loaderError()));
  CurlApi api;
  std::optional<Error> missing;
  auto need = [&](const char* name, auto& fn) {
    if (missing) return;
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(module, name));
    if (fn == nullptr) missing = loaderError();
  };
  need("curl_global_init", api.globalInit);
  need("curl_easy_init", api.easyInit);
  need("curl_easy_setopt", api.easySetopt);
  need("curl_easy_getinfo", api.easyGetinfo);
  need("curl_easy_strerror", api.easyStrerror);
  need("curl_easy_cleanup", api.easyCleanup);
  need("curl_multi_init", api.multiInit);
  need("curl_multi_add_handle", api.multiAddHandle);
  need("curl_multi_remove_handle", api.multiRemoveHandle);
  need("curl_multi_perform", api.multiPerform);
  need("curl_multi_poll", api.multiPoll);
  need("curl_multi_wakeup", api.multiWakeup);
  need("curl_multi_info_read", api.multiInfoRead);
  need("curl_multi_strerror", api.multiStrerror);
  need("curl_multi_cleanup", api.multiCleanup);
  need("curl_slist_append", api.slistAppend);
  need("curl_slist_free_all", api.slistFreeAll);
  if (missing) {
    ::dlclose(module);
    return fail(wrap(std::string(textLoadFailed), std::move(*missing)));
  }
  if (api.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail(std::string(textSetupFailed));
  return api;
}

// Loaded and initialised once, by whichever thread gets there first; never unloaded, since an
// exchange may still be running on another thread when the process ends.
Result<const CurlApi*> curl() {
  static const Result<CurlApi>& api = *new Result<CurlApi>(loadCurl());
  if (!api) return fail(api.error());
  return &*api;
}

// Only called once a handle exists, so the library is loaded by then.
const CurlApi& loadedCurl() { return **curl(); }

struct CurlTraits {
  using Handle = CURL*;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) { loadedCurl().easyCleanup(h); }
};
struct CurlMultiTraits {
  using Handle = CURLM*;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) { loadedCurl().multiCleanup(h); }
};
struct CurlListTraits {
  using Handle = curl_slist*;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) { loadedCurl().slistFreeAll(h); }
};
using UniqueCurl = UniqueHandle<CurlTraits>;
using UniqueCurlMulti = UniqueHandle<CurlMultiTraits>;
using UniqueCurlList = UniqueHandle<CurlListTraits>;

// curl wants its easy handle out of the multi handle before either is cleaned up.
class MultiAttachment {
 public:
  MultiAttachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {}
  MultiAttachment(const MultiAttachment&) = delete;
  MultiAttachment& operator=(const MultiAttachment&) = delete;
  ~MultiAttachment() { loadedCurl().multiRemoveHandle(multi_, easy_); }

 private:
  CURLM* multi_;
  CURL* easy_;
};

struct Transfer {
  std::size_t bodyCap = 0;  // bodyLimit + 1: enough to tell "too long" from "exactly the limit"
  bool overLimit = false;
  std::string rawHeaders;  // every header line as received, parsed once the transfer ends
  HttpResponse response;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::size_t room = t.bodyCap - t.response.body.size();
  t.response.body.append(data, std::min(n, room));
  if (t.response.body.size() < t.bodyCap) return n;
  // Stop downloading what would be refused anyway; the caller sees limit + 1 bytes.
  t.overLimit = true;
  return CURL_WRITEFUNC_ERROR;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  const std::size_t n = size * count;
  static_cast<Transfer*>(user)->rawHeaders.append(data, n);
  return n;
}

// The user's sentence (naming the server, except for the time limit) around curl's own words.
Error curlError(CURLcode code, const char* detail, const std::string& authority) {
  std::string system = loadedCurl().easyStrerror(code);
  if (detail != nullptr && *detail != '\0') system += std::string(": ") + detail;
  while (system.ends_with('\n')) system.pop_back();
  Error cause = systemError(SystemErrorKind::curl, code, std::move(system));
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return wrap(std::string(textTimeLimit), std::move(cause));
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
      return wrap(std::string(textConnectFailed) + authority, std::move(cause));
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_USE_SSL_FAILED:
      return wrap(std::string(textTlsFailed) + authority, std::move(cause));
    default:
      return wrap(std::string(textExchangeFailed) + authority, std::move(cause));
  }
}

class CurlHttpClient final : public HttpClient {
 public:
  using HttpClient::HttpClient;

  Result<HttpResponse> send(const Context& context, const HttpRequest& request,
                            std::size_t bodyLimit) const override;
};

Result<HttpResponse> CurlHttpClient::send(const Context& context, const HttpRequest& request,
                                          std::size_t bodyLimit) const {
  auto url = checkRequest(request);
  if (!url) return fail(url.error());
  if (auto s = context.check(); !s) return fail(s.error());
  url->hasFragment = false;
  url->fragment.clear();
  const std::string target = url->toString();

  // The proxy's credentials go to curl decoded, as WinHTTP gets them, rather than left in the
  // address for curl to decode by its own rules.
  std::optional<ProxyServer> proxy;
  if (const std::string address = proxyFor(*url, ProxyEnvironment::fromProcess());
      !address.empty()) {
    auto parsed = parseProxy(address);
    if (!parsed) return fail(parsed.error());
    proxy = std::move(*parsed);
  }
  const std::string proxyAddress =
      proxy ? proxy->url.scheme + "://" + proxy->url.authority() : std::string();

  auto api = curl();
  if (!api) return fail(api.error());
  const CurlApi& c = **api;

  UniqueCurlList headers;
  const auto appendHeader = [&headers, &c](const std::string& line) {
    curl_slist* grown = c.slistAppend(headers.get(), line.c_str());
    if (grown == nullptr) return false;
    // curl_slist_append returns the head it extended (or the new one), never a copy.
    static_cast<void>(headers.release());
    headers.reset(grown);
    return true;
  };
  bool hasContentType = false;
  for (const auto& [name, value] : request.headers) {
    hasContentType = hasContentType || equalsIgnoreAsciiCase(name, "Content-Type");
    // "Name;" is curl's way of sending a header with an empty value.
    if (!appendHeader(value.empty() ? name + ";" : name + ": " + value)) {
      return fail(std::string(textSetupFailed));
    }
  }
  // Without these curl would add its own: a form Content-Type to every POST and
  // "Expect: 100-continue" to large bodies, which WinHTTP does not send.
  if (!appendHeader("Expect:") || (!hasContentType && !appendHeader("Content-Type:"))) {
    return fail(std::string(textSetupFailed));
  }

  // One limit for the whole exchange: the client's, or the context's deadline when sooner.
  auto limit = timeLimit();
  bool deadlineIsSooner = false;
  if (const auto deadline = context.deadline()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - Context::Clock::now());
    if (left <= std::chrono::milliseconds(0)) return fail(errDeadline);
    if (left < limit) {
      limit = left;
      deadlineIsSooner = true;
    }
  }
  // CURLOPT_TIMEOUT_MS of 0 would mean no limit at all.
  limit = std::max(limit, std::chrono::milliseconds(1));

  // Declared before the handles: curl keeps pointers to these until it is cleaned up.
  Transfer transfer;
  transfer.bodyCap =
      bodyLimit == std::numeric_limits<std::size_t>::max() ? bodyLimit : bodyLimit + 1;
  char detail[CURL_ERROR_SIZE] = {};
  // libcurl ignores SSL_CERT_FILE (only the curl tool reads it); a private test CA relies on it.
  const char* caFile = std::getenv("SSL_CERT_FILE");
  const std::string userAgent = std::string(KELVRA_PROGRAM_NAME "/" KELVRA_PROGRAM_VERSION);

  UniqueCurl easy(c.easyInit());
  UniqueCurlMulti multi(c.multiInit());
  if (!easy.valid() || !multi.valid()) return fail(std::string(textSetupFailed));

  CURL* h = easy.get();
  bool ok = true;
  const auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(c.easySetopt(h, CURLOPT_URL, target.c_str()));
  set(c.easySetopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(c.easySetopt(h, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1}));
  set(c.easySetopt(h, CURLOPT_NOSIGNAL, 1L));
  set(c.easySetopt(h, CURLOPT_ERRORBUFFER, detail));
  set(c.easySetopt(h, CURLOPT_FOLLOWLOCATION, 0L));
  set(c.easySetopt(h, CURLOPT_FORBID_REUSE, 1L));
  set(c.easySetopt(h, CURLOPT_FRESH_CONNECT, 1L));
  set(c.easySetopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count())));
  set(c.easySetopt(h, CURLOPT_SSLVERSION, long{CURL_SSLVERSION_TLSv1_2}));
  set(c.easySetopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  set(c.easySetopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  set(c.easySetopt(h, CURLOPT_PROXY_SSLVERSION, long{CURL_SSLVERSION_TLSv1_2}));
  if (caFile != nullptr && *caFile != '\0') {
    set(c.easySetopt(h, CURLOPT_CAINFO, caFile));
    set(c.easySetopt(h, CURLOPT_PROXY_CAINFO, caFile));
  }
  // Always explicit: an empty proxy and an empty exclusion list keep curl from reading the
  // environment itself, so both platforms pick proxies by the same rules.
  set(c.easySetopt(h, CURLOPT_PROXY, proxyAddress.c_str()));
  set(c.easySetopt(h, CURLOPT_NOPROXY, ""));
  if (proxy && proxy->credentials) {
    // Basic only, sent with the first request; WinHTTP sends the same once asked.
    set(c.easySetopt(h, CURLOPT_PROXYAUTH, CURLAUTH_BASIC));
    set(c.easySetopt(h, CURLOPT_PROXYUSERNAME, proxy->credentials->user.c_str()));
    set(c.easySetopt(h, CURLOPT_PROXYPASSWORD, proxy->credentials->password.c_str()));
  }
  set(c.easySetopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  set(c.easySetopt(h, CURLOPT_USERAGENT, userAgent.c_str()));
  set(c.easySetopt(h, CURLOPT_HTTPHEADER, headers.get()));
  set(c.easySetopt(h, CURLOPT_WRITEFUNCTION, &onBody));
  set(c.easySetopt(h, CURLOPT_WRITEDATA, &transfer));
  set(c.easySetopt(h, CURLOPT_HEADERFUNCTION, &onHeader));
  set(c.easySetopt(h, CURLOPT_HEADERDATA, &transfer));
  if (request.method == "POST") {
    set(c.easySetopt(h, CURLOPT_POST, 1L));
    set(c.easySetopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())));
    set(c.easySetopt(h, CURLOPT_POSTFIELDS, request.body.data()));
  } else {
    set(c.easySetopt(h, CURLOPT_HTTPGET, 1L));
  }
  if (request.basicAuth) {
    set(c.easySetopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC));
    set(c.easySetopt(h, CURLOPT_USERNAME, request.basicAuth->first.c_str()));
    set(c.easySetopt(h, CURLOPT_PASSWORD, request.basicAuth->second.c_str()));
  }
  if (!ok) return fail(std::string(textSetupFailed));

  if (c.multiAddHandle(multi.get(), h) != CURLM_OK) return fail(std::string(textSetupFailed));
  const MultiAttachment attached(multi.get(), h);
  // Runs on the cancelling thread (or here, at once, when already cancelled); curl_multi_wakeup
  // is the one multi call that may come from another thread. Destroyed before the multi handle.
  const std::stop_callback wakeOnCancel(context.token(),
                                        [&c, m = multi.get()] { c.multiWakeup(m); });
  for (;;) {
    int running = 0;
    if (const CURLMcode mc = c.multiPerform(multi.get(), &running); mc != CURLM_OK) {
      return fail(
          wrap(std::string(textExchangeFailed) + url->authority(), Error(c.multiStrerror(mc))));
    }
    if (running == 0) break;
    // Leaving the loop drops the attachment, which closes the connection mid-transfer.
    if (auto s = context.check(); !s) return fail(s.error());
    if (const CURLMcode mc = c.multiPoll(multi.get(), nullptr, 0, pollMilliseconds, nullptr);
        mc != CURLM_OK) {
      return fail(
          wrap(std::string(textExchangeFailed) + url->authority(), Error(c.multiStrerror(mc))));
    }
  }

  // A transfer that stopped without saying how counts as one that got no answer.
  CURLcode code = CURLE_GOT_NOTHING;
  int queued = 0;
  while (const CURLMsg* message = c.multiInfoRead(multi.get(), &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == h) code = message->data.result;
  }
  if (code == CURLE_WRITE_ERROR && transfer.overLimit) code = CURLE_OK;
  long status = 0;
  long tunnelStatus = 0;
  c.easyGetinfo(h, CURLINFO_RESPONSE_CODE, &status);
  c.easyGetinfo(h, CURLINFO_HTTP_CONNECTCODE, &tunnelStatus);
  // The proxy's 407 comes as the answer to CONNECT (an https address, curl fails the transfer)
  // or as the answer itself (plain http).
  if (proxy && (tunnelStatus == 407 || (code == CURLE_OK && status == 407))) {
    return fail(proxyAuthError(proxy->credentials.has_value(), proxy->url.authority()));
  }
  if (code == CURLE_OPERATION_TIMEDOUT && deadlineIsSooner) return fail(errDeadline);
  if (code != CURLE_OK) return fail(curlError(code, detail, url->authority()));

  transfer.response.status = static_cast<int>(status);
  transfer.response.headers = parseResponseHeaders(transfer.rawHeaders);
  return std::move(transfer.response);
}

}  // namespace

std::unique_ptr<HttpClient> makeHttpClient(std::chrono::milliseconds timeLimit) {
  return std::make_unique<CurlHttpClient>(timeLimit);
}

}  // namespace kelvra
