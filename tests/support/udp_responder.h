// A stand-in UDP server on 127.0.0.1 for the SNTP tests: it answers each request with bytes
// computed from it, or stays silent, and keeps every request it received.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelvra::test {

class UdpResponder {
 public:
  // The answer to one request; nothing for silence.
  using Answer = std::function<std::optional<std::string>(std::string_view request)>;

  // Listens on a port of the system's choosing until the object ends.
  [[nodiscard]] static Result<std::unique_ptr<UdpResponder>> start(Answer answer);
  ~UdpResponder();
  UdpResponder(const UdpResponder&) = delete;
  UdpResponder& operator=(const UdpResponder&) = delete;

  [[nodiscard]] int port() const;
  // "127.0.0.1:<port>"
  [[nodiscard]] std::string address() const;
  // Every request so far, in order of arrival.
  [[nodiscard]] std::vector<std::string> requests() const;

  struct State;

 private:
  explicit UdpResponder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kelvra::test
