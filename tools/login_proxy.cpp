/*
 * Runs a small HTTP proxy on raw sockets. One acceptor thread hands each connection to a thread of
 * its own, which reads a single request head, logs it, checks the Basic credentials and then
 * answers or tunnels. The eventfd in wake_ sits in every poll beside the real socket; stop()
 * writes to it and nothing reads it back, so it stays readable and ends all waits, present and
 * later. mutex_ guards the log, the expected credentials and the thread list.
 */
#include "login_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "server_support.h"

namespace kelvra::tools {

namespace {

constexpr std::size_t headLimit = 64 * 1024;
// Applies to each wait for more bytes, not to the head as a whole.
constexpr int headTimeoutMs = 30000;
// How long a refused client gets to read the refusal and hang up before the socket closes.
constexpr int lingerMs = 2000;

// One socket, closed when the owner goes.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Two owners would close the same descriptor twice, and the second close could hit a number
  // already reused by another thread.
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// Packs three bytes into 24 bits and emits them as four 6-bit indexes, with '=' for missing bytes.
// "a:b" is 0x613A62, indexes 24, 19, 41, 34, so "YTpi"; "a:" gives "YTo=".
std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to unsigned char keeps bytes above 0x7F from sign-extending over the rest of the
    // group.
    std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(group >> 18) & 63];
    out += alphabet[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[group & 63] : '=';
  }
  return out;
}

// True once `fd` has something to read; false when the wait timed out or the proxy is stopping.
bool readable(int fd, int wake, int timeoutMs) {
  std::array<pollfd, 2> fds{{{fd, POLLIN, 0}, {wake, POLLIN, 0}}};
  if (::poll(fds.data(), fds.size(), timeoutMs) <= 0) return false;
  // The wake descriptor wins even when data is waiting. Any event on fd counts, hang-ups and
  // errors included, so that the caller's next recv reports them.
  return fds[1].revents == 0 && fds[0].revents != 0;
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, hence the loop. Without MSG_NOSIGNAL, a peer that has
    // hung up would raise SIGPIPE, which by default ends the process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

struct Head {
  std::string method;
  std::string target;
  std::optional<std::string> proxyAuthorization;
};

// The request line and Proxy-Authorization of a head that ended with a blank line; nullopt
// when the client went quiet, hung up or sent too much first.
std::optional<Head> readHead(int fd, int wake) {
  std::string bytes;
  std::size_t end = std::string::npos;
  // Searches the whole buffer after each read because the blank line may arrive split across two
  // of them.
  while ((end = bytes.find("\r\n\r\n")) == std::string::npos) {
    if (bytes.size() > headLimit || !readable(fd, wake, headTimeoutMs)) return std::nullopt;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  Head head;
  // Keeps the CRLF of the last header line but drops the blank line, so nextLine always finds a
  // line end. "GET / HTTP/1.1" with no headers has end = 14 and leaves 16 characters, which the
  // request line uses up.
  std::string_view rest(bytes.data(), end + 2);
  const auto nextLine = [&rest] {
    const std::size_t eol = rest.find("\r\n");
    const std::string_view line = rest.substr(0, eol);
    rest.remove_prefix(eol + 2);
    return line;
  };
  const std::string_view requestLine = nextLine();
  const std::size_t space = requestLine.find(' ');
  // If no first space was found, space + 1 wraps to 0; the search is harmless and the next line
  // rejects the head. For "CONNECT localhost:443 HTTP/1.1" the spaces are at 7 and 21, so the
  // target is the 13 characters from 8.
  const std::size_t second = requestLine.find(' ', space + 1);
  if (space == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
  head.method = std::string(requestLine.substr(0, space));
  head.target = std::string(requestLine.substr(space + 1, second - space - 1));
  while (!rest.empty()) {
    const std::string_view line = nextLine();
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos ||
        !sameHeaderName(line.substr(0, colon), "Proxy-Authorization")) {
      continue;
    }
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // When the header is repeated, the last one wins.
    head.proxyAuthorization = std::string(value);
  }
  return head;
}

// Lets the client read what was sent and hang up first, so that closing does not reset the
// connection under an answer it has not read yet.
void closeGently(int fd, int wake) {
  ::shutdown(fd, SHUT_WR);
  char buffer[4096];
  while (readable(fd, wake, lingerMs) && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
  }
}

// A loopback port from "127.0.0.1:PORT" or "localhost:PORT", else 0.
int loopbackPort(std::string_view target) {
  const std::size_t colon = target.rfind(':');
  if (colon == std::string_view::npos) return 0;
  const std::string_view host = target.substr(0, colon);
  // Any other host yields 0, which serve() answers with 502, so tunnels reach nothing but this
  // machine.
  if (host != "127.0.0.1" && !sameHeaderName(host, "localhost")) return 0;
  return parsePort(std::string(target.substr(colon + 1))).value_or(0);
}

// A connection to 127.0.0.1:port from `source`, or -1.
int connectFrom(const std::string& source, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The source port stays 0, so bind fixes only the address and the kernel picks a free port.
  sockaddr_in from{};
  from.sin_family = AF_INET;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
      ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Copies bytes both ways until either side hangs up or the proxy stops.
void relay(int a, int b, int wake) {
  std::array<pollfd, 3> fds{{{a, POLLIN, 0}, {b, POLLIN, 0}, {wake, POLLIN, 0}}};
  char buffer[16384];
  for (;;) {
    if (::poll(fds.data(), fds.size(), -1) <= 0 || fds[2].revents != 0) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      // n is tested first, so a failed recv never reaches the cast to an unsigned size. fds[1 - i]
      // is the opposite side.
      if (n <= 0 ||
          !sendAll(fds[1 - i].fd, std::string_view(buffer, static_cast<std::size_t>(n)))) {
        return;
      }
    }
  }
}

}  // namespace

LoginProxy::LoginProxy(std::string outgoingAddress)
    : outgoingAddress_(std::move(outgoingAddress)) {}

LoginProxy::~LoginProxy() { stop(); }

// Returns the port actually bound, which matters when port is 0, or -1 on failure. After a failure
// the descriptors stay in the members until stop() closes them.
int LoginProxy::start(const std::string& host, int port) {
  wake_ = ::eventfd(0, EFD_CLOEXEC);
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (wake_ < 0 || listener_ < 0) return -1;
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t length = sizeof address;
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return -1;
  }
  // Started last, since the thread uses listener_ and wake_ without a lock.
  acceptor_ = std::thread([this] { acceptLoop(); });
  return ntohs(address.sin_port);
}

void LoginProxy::stop() {
  // Makes a second call, such as the destructor's after an explicit stop, do nothing. The flag is
  // not cleared again, so one object serves for one start.
  if (stopping_.exchange(true)) return;
  if (wake_ >= 0) {
    const std::uint64_t one = 1;
    static_cast<void>(::write(wake_, &one, sizeof one));
  }
  if (acceptor_.joinable()) acceptor_.join();
  // The acceptor is gone, so the list no longer grows.
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  // Joined outside the lock because serve() takes mutex_ itself; holding it here could deadlock.
  // The descriptors are closed only afterwards, as the threads poll wake_ until they end.
  for (std::thread& t : threads) t.join();
  if (listener_ >= 0) ::close(listener_);
  if (wake_ >= 0) ::close(wake_);
  listener_ = wake_ = -1;
}

// Stores the complete header value, so user "a" with password "b" becomes "Basic YTpi" and is
// compared exactly, scheme included. With nullopt, every request is refused.
void LoginProxy::setLogin(std::optional<std::pair<std::string, std::string>> login) {
  std::lock_guard lock(mutex_);
  expected_.reset();
  if (login) expected_ = "Basic " + base64(login->first + ":" + login->second);
}

std::string LoginProxy::requests() const {
  std::lock_guard lock(mutex_);
  return dump(log_);
}

// Open tunnels carry on, because credentials are checked once per connection.
void LoginProxy::reset() {
  std::lock_guard lock(mutex_);
  log_ = nlohmann::json::array();
  expected_.reset();
}

bool LoginProxy::authorized(const std::optional<std::string>& header) const {
  std::lock_guard lock(mutex_);
  // Without the first test, a request lacking the header would equal an unset login, and be let
  // in.
  return expected_ && header == expected_;
}

void LoginProxy::acceptLoop() {
  while (readable(listener_, wake_, -1)) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int client =
        ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    // One failed accept does not end the loop; stop() does, through readable().
    if (client < 0) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    std::lock_guard lock(mutex_);
    threads_.emplace_back([this, client, remote = std::string(text)] { serve(client, remote); });
  }
}

void LoginProxy::serve(int client, std::string remoteAddr) {
  const Socket owned(client);
  const auto head = readHead(client, wake_);
  if (!head) return;
  {
    // Logged before the credentials check, so refused requests show up too. The lock must end with
    // this block, since authorized() takes the same mutex.
    std::lock_guard lock(mutex_);
    log_.push_back(
        {{"method", head->method},
         {"target", head->target},
         {"proxyAuthorization", head->proxyAuthorization ? nlohmann::json(*head->proxyAuthorization)
                                                         : nlohmann::json(nullptr)},
         {"remoteAddr", remoteAddr}});
  }
  if (!authorized(head->proxyAuthorization)) {
    static_cast<void>(sendAll(client,
                              "HTTP/1.1 407 Proxy Authentication Required\r\n"
                              "Proxy-Authenticate: Basic realm=\"kelvra-test\"\r\n"
                              "Content-Length: 0\r\nConnection: close\r\n\r\n"));
    closeGently(client, wake_);
    return;
  }
  if (head->method != "CONNECT") {
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                               std::to_string(head->target.size()) +
                               "\r\nConnection: close\r\n\r\n" + head->target;
    if (sendAll(client, answer)) closeGently(client, wake_);
    return;
  }
  const int port = loopbackPort(head->target);
  // A refused target and a failed connection both end up as -1 and share the 502 answer below.
  const Socket upstream(port == 0 ? -1 : connectFrom(outgoingAddress_, port));
  if (upstream.get() < 0) {
    static_cast<void>(sendAll(
        client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
    closeGently(client, wake_);
    return;
  }
  // The client must get this answer before any tunnelled bytes. Once relay returns, both Socket
  // objects close their ends.
  if (!sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n")) return;
  relay(client, upstream.get(), wake_);
}

}  // namespace kelvra::tools
