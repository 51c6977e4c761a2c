// The local HTTPS test server and proxy that scripts/test starts before the test programs
// (tools/https_test_server.cpp, tinyproxy). Their ports reach the tests through KELVRA_TEST_*
// variables; the tests script the server's answers over its plain-HTTP control port with the
// HttpClient under test.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/http.h"
#include "support/control_port.h"

namespace kelvra::test {

// One queued answer; see the control protocol at the top of tools/https_test_server.cpp.
struct ServedAnswer {
  std::string path{};  // decoded
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  int delayMs = 0;    // silence before anything is sent
  int trickleMs = 0;  // the body one byte per this many milliseconds
};

struct ReceivedRequest {
  std::string server;  // "https", "untrusted" or "wrongName"
  std::string method;
  std::string path;   // decoded
  std::string query;  // as sent
  std::optional<std::string> authorization;
  std::optional<std::string> contentType;
  HeaderList headers;
  std::string body;
  std::string remoteAddr;

  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

// One request head as the test server's login proxy read it.
struct ProxyAttempt {
  std::string method;  // "CONNECT" for a tunnel
  std::string target;  // "127.0.0.1:443" for a tunnel, the absolute address otherwise
  std::optional<std::string> proxyAuthorization;
};

class TestServer {
 public:
  // From KELVRA_TEST_HTTPS_PORT, KELVRA_TEST_UNTRUSTED_PORT, KELVRA_TEST_WRONG_NAME_PORT,
  // KELVRA_TEST_LOGIN_PROXY_PORT and KELVRA_TEST_CONTROL_PORT; the error says which one is
  // missing.
  [[nodiscard]] static Result<TestServer> fromEnvironment();

  // "https://127.0.0.1:<port>" + path, for the port with the CA-signed certificate, a
  // self-signed one, and a CA-signed one for another host name.
  [[nodiscard]] std::string httpsUrl(std::string_view path) const;
  [[nodiscard]] std::string untrustedUrl(std::string_view path) const;
  [[nodiscard]] std::string wrongNameUrl(std::string_view path) const;
  [[nodiscard]] int httpsPort() const { return httpsPort_; }
  // The proxy that demands the credentials set with setProxyLogin (until then, any it is given
  // are wrong); its tunnels reach the HTTPS ports from 127.0.0.2.
  [[nodiscard]] int loginProxyPort() const { return loginProxyPort_; }
  // "http://127.0.0.1:<control port>/proxy.pac?answer=...": a proxy auto-configuration script
  // whose every answer is `answer` ("PROXY localhost:3128", "DIRECT").
  [[nodiscard]] std::string proxyScriptUrl(std::string_view answer) const;

  [[nodiscard]] Status queue(const ServedAnswer& answer) const;
  [[nodiscard]] Result<std::vector<ReceivedRequest>> requests() const;
  // Forgets answers and requests, and releases every answer still being held back.
  [[nodiscard]] Status reset() const;
  [[nodiscard]] Status setProxyLogin(const std::string& user, const std::string& password) const;
  // What reached the login proxy since the last reset, oldest first.
  [[nodiscard]] Result<std::vector<ProxyAttempt>> proxyAttempts() const;

 private:
  int httpsPort_ = 0;
  int untrustedPort_ = 0;
  int wrongNamePort_ = 0;
  int loginProxyPort_ = 0;
  int controlPort_ = 0;
  ControlPort control_;
};

// tinyproxy, which scripts/test starts on a loopback port: it binds its outgoing connections
// to `sourceAddress` (127.0.0.2), so the server sees which requests came through it.
struct TestProxy {
  int port = 0;
  std::string logPath;        // as this platform opens it
  std::string sourceAddress;  // the address the server sees for proxied requests

  // From KELVRA_TEST_PROXY_PORT, KELVRA_TEST_PROXY_LOG and KELVRA_TEST_PROXY_SOURCE.
  [[nodiscard]] static Result<TestProxy> fromEnvironment();
  // How many CONNECT requests for 127.0.0.1:<port> the proxy has logged so far.
  [[nodiscard]] Result<int> connectsTo(int port) const;
};

}  // namespace kelvra::test
