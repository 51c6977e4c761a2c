#include "base/bounded_call.h"
#include "base/system_error.h"
#include "base/text_win.h"
#include "base/handle_win.h"
#include "base/windows_include.h"
#include "base/socket_win.h"
#include "base/udp.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stop_token>

namespace kelvra {

namespace {

using Clock = std::chrono::steady_clock;

struct AddrInfoFree {
  void operator()(ADDRINFOW* list) const { ::FreeAddrInfoW(list); }
};
using AddrInfoList = std::unique_ptr<ADDRINFOW, AddrInfoFree>;

// Winsock is started once for the life of the process and never cleaned up: other threads may
// still be resolving when anyone would call WSACleanup.
Status startWinsock() {
  static const int code = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (code != 0) return fail(win32Error(static_cast<unsigned long>(code), "WSAStartup"));
  return {};
}

Result<AddrInfoList> lookup(const UdpAddress& address, int flags) {
  auto host = winText(address.host);
  if (!host) return fail(host.error());
  auto port = winText(address.port);
  if (!port) return fail(port.error());
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  hints.ai_flags = flags;
  ADDRINFOW* list = nullptr;
  // GetAddrInfoW returns its WSA code rather than setting the last error.
  const int code = ::GetAddrInfoW(host->c_str(), port->c_str(), &hints, &list);
  if (code != 0)
    return fail(win32Error(static_cast<unsigned long>(code), "resolve " + address.host));
  return AddrInfoList(list);
}

// An address literal needs no lookup; a name may wait on the network, so it is looked up on
// a helper thread that the context can walk away from.
Result<AddrInfoList> resolve(const Context& context, const UdpAddress& address) {
  if (auto numeric = lookup(address, AI_NUMERICHOST)) return numeric;
  return callBounded<AddrInfoList>(context, address.host, [address] { return lookup(address, 0); });
}

Result<Socket> connectFirst(const Context& context, const ADDRINFOW* list,
                            std::string_view address) {
  Error last("connect " + std::string(address) + ": no address");
  for (const ADDRINFOW* a = list; a != nullptr; a = a->ai_next) {
    if (auto s = context.check(); !s) return fail(s.error());
    auto opened = openSocket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (!opened) {
      last = wrap("socket " + std::string(address), opened.error());
      continue;
    }
    Socket socket = std::move(*opened);
    u_long nonBlocking = 1;
    if (::ioctlsocket(socket.get(), FIONBIO, &nonBlocking) != 0) {
      last = win32Error(static_cast<unsigned long>(::WSAGetLastError()),
                        "ioctlsocket " + std::string(address));
      continue;
    }
    if (::connect(socket.get(), a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
      last = win32Error(static_cast<unsigned long>(::WSAGetLastError()),
                        "connect " + std::string(address));
      continue;
    }
    return socket;
  }
  return fail(std::move(last));
}

using Event = KernelHandle;

// Two events for one exchange: the socket's readiness, and the context's cancellation, so that
// one wait covers both.
class Waiter {
 public:
  explicit Waiter(const Context& context)
      : socketEvent_(::CreateEventW(/*attributes=*/nullptr, /*manualReset=*/TRUE,
                                    /*initialState=*/FALSE, /*name=*/nullptr)),
        cancelEvent_(::CreateEventW(/*attributes=*/nullptr, /*manualReset=*/TRUE,
                                    /*initialState=*/FALSE, /*name=*/nullptr)),
        onCancel_(context.token(), std::function<void()>([this] {
                    if (cancelEvent_.valid()) ::SetEvent(cancelEvent_.get());
                  })) {}

  [[nodiscard]] bool valid() const { return socketEvent_.valid() && cancelEvent_.valid(); }
  [[nodiscard]] HANDLE socketEvent() const { return socketEvent_.get(); }
  [[nodiscard]] HANDLE cancelEvent() const { return cancelEvent_.get(); }

 private:
  Event socketEvent_;
  Event cancelEvent_;
  std::stop_callback<std::function<void()>> onCancel_;
};

// Waits until the socket is ready to write (or to read), the context ends, or the deadline
// passes. An error waiting for the socket shows as readiness: the next call reports it.
Status waitReady(const Context& context, const Waiter& waiter, SOCKET socket, bool forWriting,
                 Clock::time_point deadline, std::string_view address) {
  // Selecting an event also reports a condition that already holds, such as a waiting datagram.
  if (::WSAEventSelect(socket, waiter.socketEvent(), forWriting ? FD_WRITE : FD_READ) != 0) {
    return fail(win32Error(static_cast<unsigned long>(::WSAGetLastError()),
                           "WSAEventSelect " + std::string(address)));
  }
  for (;;) {
    if (auto s = context.check(); !s) return s;
    const auto now = Clock::now();
    if (now >= deadline) return fail(errDeadline);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    const HANDLE events[2] = {waiter.socketEvent(), waiter.cancelEvent()};
    const DWORD woke = ::WaitForMultipleObjects(
        2, events, /*waitAll=*/FALSE, static_cast<DWORD>(std::min<long long>(wait, 1 << 30)));
    if (woke == WAIT_FAILED) {
      return fail(win32Error(::GetLastError(), "WaitForMultipleObjects " + std::string(address)));
    }
    if (woke == WAIT_OBJECT_0) {
      WSANETWORKEVENTS happened{};
      // Also resets the event for the next wait.
      ::WSAEnumNetworkEvents(socket, waiter.socketEvent(), &happened);
      return {};
    }
  }
}

}  // namespace

Result<Socket> openSocket(int family, int type, int protocol, CreateSocketFunction create) {
  Socket socket(
      create(family, type, protocol, /*info=*/nullptr, /*group=*/0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (socket.valid()) return socket;
  if (const int code = ::WSAGetLastError(); code != WSAEINVAL) {
    return fail(win32Error(static_cast<unsigned long>(code), "WSASocketW"));
  }
  socket.reset(create(family, type, protocol, /*info=*/nullptr, /*group=*/0, /*flags=*/0));
  if (!socket.valid()) {
    return fail(win32Error(static_cast<unsigned long>(::WSAGetLastError()), "WSASocketW"));
  }
  // A socket is a kernel handle, so the handle call applies to it.
  if (!::SetHandleInformation(reinterpret_cast<HANDLE>(socket.get()), HANDLE_FLAG_INHERIT,
                              /*flags=*/0)) {
    return fail(win32Error(::GetLastError(), "SetHandleInformation"));
  }
  return socket;
}

Result<UdpAnswer> udpExchange(const Context& context, std::string_view address,
                              std::string_view request, std::size_t answerLimit,
                              std::chrono::nanoseconds ioLimit) {
  if (auto s = startWinsock(); !s) return fail(s.error());
  auto parts = splitUdpAddress(address);
  if (!parts) return fail(parts.error());
  auto list = resolve(context, *parts);
  if (!list) return fail(list.error());
  auto socket = connectFirst(context, list->get(), address);
  if (!socket) return fail(socket.error());

  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(ioLimit);
  if (const auto outer = context.deadline()) deadline = std::min(deadline, *outer);
  const SOCKET s = socket->get();
  const Waiter waiter(context);
  if (!waiter.valid()) return fail(win32Error(::GetLastError(), "CreateEventW"));

  UdpAnswer answer;
  answer.sentAt = Clock::now();
  for (;;) {
    if (::send(s, request.data(), static_cast<int>(request.size()), /*flags=*/0) != SOCKET_ERROR) {
      break;
    }
    const int code = ::WSAGetLastError();
    if (code != WSAEWOULDBLOCK) {
      return fail(win32Error(static_cast<unsigned long>(code), "send " + std::string(address)));
    }
    if (auto w = waitReady(context, waiter, s, /*forWriting=*/true, deadline, address); !w) {
      return fail(w.error());
    }
  }

  answer.bytes.resize(answerLimit);
  for (;;) {
    if (auto w = waitReady(context, waiter, s, /*forWriting=*/false, deadline, address); !w) {
      return fail(w.error());
    }
    const int got = ::recv(s, answer.bytes.data(), static_cast<int>(answer.bytes.size()),
                           /*flags=*/0);
    if (got != SOCKET_ERROR) {
      answer.receivedAt = Clock::now();
      answer.bytes.resize(static_cast<std::size_t>(got));
      return answer;
    }
    const int code = ::WSAGetLastError();
    // Winsock fills the buffer and reports a longer datagram as an error; it is cut to the
    // buffer, as elsewhere.
    if (code == WSAEMSGSIZE) {
      answer.receivedAt = Clock::now();
      return answer;
    }
    if (code != WSAEWOULDBLOCK) {
      return fail(win32Error(static_cast<unsigned long>(code), "receive " + std::string(address)));
    }
  }
}

}  // namespace kelvra
