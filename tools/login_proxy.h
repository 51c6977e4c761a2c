// A proxy on a loopback port that demands HTTP Basic credentials, for the proxy-login paths of
// the HTTP client tests (part of tools/https_test_server.cpp; Linux only).
//
// Every request head it reads is logged. A request without the expected
// "Proxy-Authorization: Basic base64(user:password)" gets 407 with a Basic challenge and the
// connection closes; until credentials are set, every request gets 407. With them, CONNECT to
// 127.0.0.1 or localhost opens a tunnel from `outgoingAddress` (so the server behind it can
// tell tunnelled requests apart), and any other request is answered by the proxy itself: 200,
// text/plain, the request target as the body. Nothing leaves the loopback interface.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kelvra::tools {

class LoginProxy {
 public:
  explicit LoginProxy(std::string outgoingAddress);
  ~LoginProxy();
  LoginProxy(const LoginProxy&) = delete;
  LoginProxy& operator=(const LoginProxy&) = delete;

  // Binds `host`:`port` (0: any free one) and starts accepting; the port, or -1.
  int start(const std::string& host, int port);
  // Wakes every wait, closes every connection and joins the threads.
  void stop();

  // The credentials to demand; nullopt demands ones nobody has.
  void setLogin(std::optional<std::pair<std::string, std::string>> login);
  // A JSON array of the request heads read since the last reset, oldest first: {"method",
  // "target", "proxyAuthorization" (value or null), "remoteAddr"}.
  [[nodiscard]] std::string requests() const;
  // Forgets the log and the credentials.
  void reset();

 private:
  void acceptLoop();
  void serve(int client, std::string remoteAddr);
  [[nodiscard]] bool authorized(const std::optional<std::string>& header) const;

  std::string outgoingAddress_;
  int listener_ = -1;
  int wake_ = -1;  // an eventfd, readable once stopping
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::optional<std::string> expected_;  // the whole header value demanded
  nlohmann::json log_ = nlohmann::json::array();
  std::vector<std::thread> threads_;  // guarded by mutex_; joined by stop()
  std::thread acceptor_;
};

}  // namespace kelvra::tools
