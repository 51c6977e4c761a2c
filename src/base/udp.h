// One UDP request and its answer: the platform's sockets at the level of the whole exchange.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"

namespace kelvra {

// The exchange is timed on the monotonic clock: the PC clock may be stepped while a request is
// on its way, and the round trip must not take that step with it.
struct UdpAnswer {
  std::string bytes;  // at most the limit asked for; a longer datagram is cut there
  std::chrono::steady_clock::time_point sentAt;      // just before sending
  std::chrono::steady_clock::time_point receivedAt;  // just after the answer arrived
};

// Resolves "host:port" or "[IPv6]:port", connects a UDP socket to the first address that
// takes it, sends `request` as one datagram and reads one datagram back. Resolution and
// connecting end with the context; sending and receiving end `ioLimit` after connecting or
// with the context, whichever comes first (errDeadline, or the context's own error). The
// socket is closed on every way out; system failures keep their kind and code.
[[nodiscard]] Result<UdpAnswer> udpExchange(const Context& context, std::string_view address,
                                            std::string_view request, std::size_t answerLimit,
                                            std::chrono::nanoseconds ioLimit);

// "host:port" split into its parts; the brackets of an IPv6 host are removed. Ports are
// decimal, 1 to 65535.
struct UdpAddress {
  std::string host;
  std::string port;
};
[[nodiscard]] Result<UdpAddress> splitUdpAddress(std::string_view address);

}  // namespace kelvra
