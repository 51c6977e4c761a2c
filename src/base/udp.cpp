/*
 * Splits an address by its text alone, without any lookup, and leaves the port's digits and range
 * to portNumber.
 */
#include "base/udp.h"

#include "base/url.h"

namespace kelvra {

namespace {

constexpr std::string_view textBadAddress = "Некорректный адрес UDP: ";

}  // namespace

Result<UdpAddress> splitUdpAddress(std::string_view address) {
  const auto bad = [&] { return fail(std::string(textBadAddress) + std::string(address)); };
  std::string_view host;
  std::string_view port;
  if (address.starts_with('[')) {
    const std::size_t close = address.find(']');
    if (close == std::string_view::npos || close + 1 >= address.size() ||
        address[close + 1] != ':') {
      return bad();
    }
    // For "[::1]:123" `close` is 4, so the host is the 3 characters "::1" and the port starts at
    // index 6.
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
  } else {
    const std::size_t colon = address.find(':');
    // A second colon means an IPv6 address without its brackets: its port would be ambiguous.
    if (colon == std::string_view::npos || address.find(':', colon + 1) != std::string_view::npos) {
      return bad();
    }
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
  }
  // portNumber skips over leading zeros, so the length limit is what refuses "000123" while
  // "00123" passes.
  if (host.empty() || port.size() > 5 || !portNumber(port)) return bad();
  return UdpAddress{std::string(host), std::string(port)};
}

}  // namespace kelvra
