/*
 * Carries out one UDP request and answer on a connected, non-blocking socket. udpExchange splits
 * the address, resolves it to a list, connects to the first entry that works, then runs two loops:
 * sending tries first and waits if it must, receiving waits before each try. Both loops share one
 * deadline and one Wakeup, so time spent sending is taken from the time left for the answer. The
 * address list, the socket and the eventfd sit in owning types, so an early return releases
 * whatever was opened.
 */
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

#include "base/bounded_call.h"
#include "base/system_error.h"
#include "base/unique_handle.h"
#include "base/udp.h"

namespace kelvra {

namespace {

using Clock = std::chrono::steady_clock;

struct SocketTraits {
  using Handle = int;
  static Handle invalid() { return -1; }
  static void close(Handle fd) {
    // ::close may overwrite errno, and a Socket can be closed by a destructor between a failed
    // call and the code that reads its errno.
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
};
using Socket = UniqueHandle<SocketTraits>;

struct AddrInfoFree {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

// getaddrinfo's own codes are not errno values; only EAI_SYSTEM carries one.
Error resolveError(int code, const std::string& host) {
  if (code == EAI_SYSTEM) return posixError(errno, "resolve " + host);
  return Error("resolve " + host + ": " + ::gai_strerror(code));
}

Result<AddrInfoList> lookup(const UdpAddress& address, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Fixing the socket type gives one entry per address instead of one for each type.
  // AI_NUMERICSERV keeps the port from being looked up as a service name.
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  hints.ai_flags = AI_NUMERICSERV | flags;
  addrinfo* list = nullptr;
  const int code = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &list);
  if (code != 0) return fail(resolveError(code, address.host));
  return AddrInfoList(list);
}

// An address literal needs no lookup; a name may wait on the network, so it is looked up on
// a helper thread that the context can walk away from.
Result<AddrInfoList> resolve(const Context& context, const UdpAddress& address) {
  if (auto numeric = lookup(address, AI_NUMERICHOST)) return numeric;
  // The lambda copies `address`: the helper thread may still be running after this function and
  // its caller have returned.
  return callBounded<AddrInfoList>(context, address.host, [address] { return lookup(address, 0); });
}

Result<Socket> connectFirst(const Context& context, const addrinfo* list,
                            std::string_view address) {
  Error last("connect " + std::string(address) + ": no address");
  // Connecting a UDP socket sends nothing; it fixes the peer and the route. An address without a
  // route, such as IPv6 on an IPv4-only host, therefore fails here and the next one is tried.
  // `last` keeps the most recent failure for when the list runs out, and `continue` closes the
  // failed socket.
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (auto s = context.check(); !s) return fail(s.error());
    Socket socket(
        ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
    if (!socket.valid()) {
      last = posixError(errno, "socket " + std::string(address));
      continue;
    }
    if (::connect(socket.get(), a->ai_addr, a->ai_addrlen) != 0) {
      last = posixError(errno, "connect " + std::string(address));
      continue;
    }
    return socket;
  }
  return fail(std::move(last));
}

// A descriptor that becomes readable when the context is cancelled, so that one poll waits for
// the socket and for the cancellation together.
class Wakeup {
 public:
  explicit Wakeup(const Context& context)
      : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        onCancel_(context.token(), std::function<void()>([this] { signal(); })) {}

  [[nodiscard]] bool valid() const { return fd_.valid(); }
  [[nodiscard]] int fd() const { return fd_.get(); }

 private:
  // Runs on the thread that cancels, or inside the constructor if the context was already
  // cancelled.
  void signal() {
    if (!fd_.valid()) return;
    const std::uint64_t one = 1;
    // Only fails when the counter is already set, which wakes the poll all the same.
    (void)!::write(fd_.get(), &one, sizeof one);
  }

  // The order of these two members matters. The callback uses fd_, so fd_ must be built before it
  // is registered; on destruction the callback goes first, waiting for a run in progress on
  // another thread, and fd_ is closed after that.
  Socket fd_;
  std::stop_callback<std::function<void()>> onCancel_;
};

// Waits until the socket is ready for `events`, the context ends, or the deadline passes.
Status waitReady(const Context& context, const Wakeup& wakeup, int fd, short events,
                 Clock::time_point deadline, std::string_view address) {
  for (;;) {
    // The context is asked before the deadline, so a context that has ended is reported with its
    // own error even when the deadline has passed too.
    if (auto s = context.check(); !s) return s;
    const auto now = Clock::now();
    if (now >= deadline) return fail(errDeadline);
    pollfd p[2] = {{fd, events, 0}, {wakeup.fd(), POLLIN, 0}};
    // Rounded up, because 0.4 ms left would otherwise become a wait of 0 and the loop would spin
    // until the deadline. The cap of 1 << 30 ms, about 12 days, keeps the value within int; a
    // longer wait goes round the loop again.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    const int ready = ::poll(p, 2, static_cast<int>(std::min<long long>(wait, 1 << 30)));
    if (ready < 0 && errno != EINTR) return fail(posixError(errno, "poll " + std::string(address)));
    // Errors on the socket count as ready too, and the caller's next send or recv reports them. A
    // wake-up by the eventfd, a timeout or EINTR goes back to the checks at the top.
    if (ready > 0 && p[0].revents != 0) return {};
  }
}

}  // namespace

Result<UdpAnswer> udpExchange(const Context& context, std::string_view address,
                              std::string_view request, std::size_t answerLimit,
                              std::chrono::nanoseconds ioLimit) {
  auto parts = splitUdpAddress(address);
  if (!parts) return fail(parts.error());
  auto list = resolve(context, *parts);
  if (!list) return fail(list.error());
  auto socket = connectFirst(context, list->get(), address);
  if (!socket) return fail(socket.error());

  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(ioLimit);
  // With an `ioLimit` of 5 s and 2 s left in the context, both loops get 2 s.
  if (const auto outer = context.deadline()) deadline = std::min(deadline, *outer);
  const int fd = socket->get();
  const Wakeup wakeup(context);
  if (!wakeup.valid()) return fail(posixError(errno, "eventfd"));

  UdpAnswer answer;
  answer.sentAt = Clock::now();
  for (;;) {
    const ssize_t sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (sent >= 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return fail(posixError(errno, "send " + std::string(address)));
    }
    if (auto s = waitReady(context, wakeup, fd, POLLOUT, deadline, address); !s)
      return fail(s.error());
  }

  answer.bytes.resize(answerLimit);
  for (;;) {
    if (auto s = waitReady(context, wakeup, fd, POLLIN, deadline, address); !s)
      return fail(s.error());
    // A datagram longer than the buffer is cut to its size.
    const ssize_t got = ::recv(fd, answer.bytes.data(), answer.bytes.size(), 0);
    // Zero is a valid result here: an empty datagram gives an answer with empty `bytes`, not an
    // end of stream.
    if (got >= 0) {
      answer.receivedAt = Clock::now();
      answer.bytes.resize(static_cast<std::size_t>(got));
      return answer;
    }
    // A socket reported as readable can still have nothing to read, for example when the kernel
    // drops a datagram with a bad checksum, so EAGAIN leads back to waiting.
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return fail(posixError(errno, "receive " + std::string(address)));
    }
  }
}

}  // namespace kelvra
