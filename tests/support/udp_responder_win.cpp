/*
 * Answers UDP datagrams on the loopback interface from a background thread, so a test can play a
 * server. Starting binds a socket to a port the system picks, then launches the thread, which
 * receives a datagram, records it and sends back what the answer callback gives. The thread and
 * the public object share one State; its mutex guards just the request list, while port, socket
 * and callback are set before the thread starts.
 */
#include "base/system_error.h"
#include "base/windows_include.h"
#include "support/udp_responder.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include <thread>

namespace kelvra::test {

namespace {

Error socketError(std::string_view context) {
  return win32Error(static_cast<unsigned long>(::WSAGetLastError()), context);
}

}  // namespace

struct UdpResponder::State {
  SOCKET socket = INVALID_SOCKET;
  int port = 0;
  Answer answer;
  mutable std::mutex mutex;
  std::vector<std::string> requests;
  std::jthread thread;

  // The thread must end before the socket closes and the members go, since serve() uses them until
  // it returns.
  ~State() {
    if (thread.joinable()) {
      thread.request_stop();
      thread.join();
    }
    if (socket != INVALID_SOCKET) ::closesocket(socket);
  }

  void serve(const std::stop_token& stop) {
    std::string buffer(65536, '\0');
    while (!stop.stop_requested()) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(socket, &set);
      timeval timeout{0, 50'000};
      // Waits at most 50 ms, so a stop request is seen even when no datagram comes; a timeout or
      // an error leads back to the stop check.
      if (::select(/*ignored=*/0, &set, nullptr, nullptr, &timeout) <= 0) continue;
      sockaddr_storage peer{};
      int peerSize = sizeof peer;
      const int got = ::recvfrom(socket, buffer.data(), static_cast<int>(buffer.size()), 0,
                                 reinterpret_cast<sockaddr*>(&peer), &peerSize);
      if (got == SOCKET_ERROR) continue;
      std::string request = buffer.substr(0, static_cast<std::size_t>(got));
      {
        // Recorded before the reply is sent, so a client that has its reply finds the request in
        // requests(). The callback runs outside the lock.
        std::lock_guard lock(mutex);
        requests.push_back(request);
      }
      if (const auto reply = answer(request)) {
        ::sendto(socket, reply->data(), static_cast<int>(reply->size()), 0,
                 reinterpret_cast<const sockaddr*>(&peer), peerSize);
      }
    }
  }
};

UdpResponder::UdpResponder(std::unique_ptr<State> state) : state_(std::move(state)) {}
UdpResponder::~UdpResponder() = default;

Result<std::unique_ptr<UdpResponder>> UdpResponder::start(Answer answer) {
  WSADATA data{};
  if (const int code = ::WSAStartup(MAKEWORD(2, 2), &data); code != 0) {
    return fail(win32Error(static_cast<unsigned long>(code), "WSAStartup"));
  }
  auto state = std::make_unique<State>();
  state->answer = std::move(answer);
  state->socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (state->socket == INVALID_SOCKET) return fail(socketError("socket"));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below reads the number back.
  address.sin_port = 0;
  if (::bind(state->socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return fail(socketError("bind"));
  }
  int size = sizeof address;
  if (::getsockname(state->socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return fail(socketError("getsockname"));
  }
  state->port = ntohs(address.sin_port);
  // Stays valid when the unique_ptr moves into the responder, because the State itself does not
  // move.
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
