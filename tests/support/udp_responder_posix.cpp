/*
 * Runs a UDP socket on a loopback port with one background thread that receives, records and
 * answers datagrams. start() has the socket bound and its port known before the thread begins, so
 * a client can send as soon as it returns. The request list is shared between that thread and the
 * callers of requests(), under the mutex. Destroying the object stops the thread.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "base/system_error.h"
#include "support/udp_responder.h"

namespace kelvra::test {

struct UdpResponder::State {
  int fd = -1;
  int port = 0;
  Answer answer;
  mutable std::mutex mutex;
  std::vector<std::string> requests;
  std::jthread thread;

  // The thread is joined before the socket is closed, so it cannot use a descriptor that is closed
  // or already reused. This also cleans up when start() fails halfway: no thread is joinable then,
  // and a descriptor of -1 is skipped.
  ~State() {
    if (thread.joinable()) {
      thread.request_stop();
      thread.join();
    }
    if (fd >= 0) ::close(fd);
  }

  void serve(const std::stop_token& stop) {
    // Larger than any UDP payload over IPv4 (65507 bytes), so no request is cut short.
    std::string buffer(65536, '\0');
    while (!stop.stop_requested()) {
      pollfd p{fd, POLLIN, 0};
      // The timeout bounds how long a stop request waits on a quiet socket: about 50 ms until the
      // loop looks at the token again.
      if (::poll(&p, 1, /*timeoutMs=*/50) <= 0) continue;
      sockaddr_storage peer{};
      socklen_t peerSize = sizeof peer;
      const ssize_t got = ::recvfrom(fd, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&peer), &peerSize);
      if (got < 0) continue;
      std::string request = buffer.substr(0, static_cast<std::size_t>(got));
      {
        std::lock_guard lock(mutex);
        // Recorded before the answer goes out, so a client that has its reply will find its
        // request in the list. The lock is released first, so a slow answer does not block
        // requests().
        requests.push_back(request);
      }
      if (const auto reply = answer(request)) {
        ::sendto(fd, reply->data(), reply->size(), 0, reinterpret_cast<const sockaddr*>(&peer),
                 peerSize);
      }
    }
  }
};

UdpResponder::UdpResponder(std::unique_ptr<State> state) : state_(std::move(state)) {}
UdpResponder::~UdpResponder() = default;

Result<std::unique_ptr<UdpResponder>> UdpResponder::start(Answer answer) {
  auto state = std::make_unique<State>();
  state->answer = std::move(answer);
  state->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (state->fd < 0) return fail(posixError(errno, "socket"));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname below tells which one it took.
  address.sin_port = 0;
  if (::bind(state->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return fail(posixError(errno, "bind"));
  }
  socklen_t size = sizeof address;
  if (::getsockname(state->fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return fail(posixError(errno, "getsockname"));
  }
  state->port = ntohs(address.sin_port);
  // The State stays at the same heap address when its unique_ptr is moved, so the thread's raw
  // pointer remains valid.
  State* raw = state.get();
  state->thread = std::jthread([raw](const std::stop_token& stop) { raw->serve(stop); });
  return std::unique_ptr<UdpResponder>(new UdpResponder(std::move(state)));
}

int UdpResponder::port() const { return state_->port; }

std::string UdpResponder::address() const { return "127.0.0.1:" + std::to_string(state_->port); }

std::vector<std::string> UdpResponder::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

}  // namespace kelvra::test
