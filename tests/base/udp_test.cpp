#include "base/udp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "base/bounded_call.h"
#include "support/fixtures.h"
#include "support/udp_responder.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;
using test::HasError;
using test::IsOk;

TEST(SplitUdpAddress, TakesHostAndPort) {
  struct Case {
    const char* name;
    const char* address;
    const char* host;  // nullptr: refused
    const char* port;
  } cases[] = {
      {"name and port", "time.example:123", "time.example", "123"},
      {"IPv6 in brackets", "[2001:db8::1]:123", "2001:db8::1", "123"},
      {"highest port", "192.0.2.1:65535", "192.0.2.1", "65535"},
      {"no port", "time.example", nullptr, nullptr},
      {"empty port", "time.example:", nullptr, nullptr},
      {"port 0", "time.example:0", nullptr, nullptr},
      {"port above 65535", "time.example:65536", nullptr, nullptr},
      {"port with a sign", "time.example:+123", nullptr, nullptr},
      {"IPv6 without brackets", "2001:db8::1:123", nullptr, nullptr},
      {"unclosed bracket", "[2001:db8::1:123", nullptr, nullptr},
      {"bracket without port", "[2001:db8::1]", nullptr, nullptr},
      {"empty host", ":123", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parts = splitUdpAddress(c.address);
    if (c.host == nullptr) {
      EXPECT_FALSE(parts.has_value());
      continue;
    }
    ASSERT_THAT(parts, IsOk());
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->port, c.port);
  }
}

TEST(UdpExchange, CutsALongDatagramToTheLimit) {
  auto server = test::UdpResponder::start([](std::string_view request) {
    return std::optional<std::string>(std::string(request) + std::string(100, 'x'));
  });
  ASSERT_THAT(server, IsOk());
  const Context context;
  const auto answer = udpExchange(context, (*server)->address(), "ping", 10, 3s);
  ASSERT_THAT(answer, IsOk());
  EXPECT_EQ(answer->bytes, "pingxxxxxx");
  EXPECT_LE(answer->sentAt, answer->receivedAt);
}

// The wait for an answer sleeps in poll until the socket or the cancellation wakes it; a
// cancellation that did not reach the poll would leave it for the whole hour.
TEST(UdpExchange, CancellingWakesTheWaitForAnAnswer) {
  Context context;
  auto server = test::UdpResponder::start([&](std::string_view) {
    context.cancel();
    return std::nullopt;
  });
  ASSERT_THAT(server, IsOk());
  // The exchange's own limit only ends a test whose cancellation was lost.
  auto exchange = std::async(std::launch::async, [&] {
    return udpExchange(context, (*server)->address(), "ping", 10, 40s);
  });
  ASSERT_EQ(exchange.wait_for(30s), std::future_status::ready)
      << "the cancellation was lost; requests seen: " << (*server)->requests().size()
      << ", cancelled: " << context.cancelled();
  EXPECT_THAT(exchange.get(), HasError(errCancelled));
}

TEST(UdpExchange, AClosedPortIsASystemError) {
  // A port just released by a responder has nobody listening on it.
  int port = 0;
  {
    auto server = test::UdpResponder::start([](std::string_view) { return std::nullopt; });
    ASSERT_THAT(server, IsOk());
    port = (*server)->port();
  }
  const Context root;
  const Context context(root, Context::Clock::now() + 500ms);
  const auto answer = udpExchange(context, "127.0.0.1:" + std::to_string(port), "ping", 10, 3s);
  ASSERT_FALSE(answer.has_value());
  // The system's refusal, with its kind and code; where the refusal never reaches the socket
  // (Wine), the deadline.
  if (!is(answer.error(), errDeadline)) {
    EXPECT_NE(answer.error().systemKind(), SystemErrorKind::none) << answer.error().message();
    EXPECT_NE(answer.error().systemCode(), 0) << answer.error().message();
  }
}

TEST(CallBounded, ACallThatOutlivesTheContextDoesNotHoldTheCaller) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  const Context root;
  const Context context(root, Context::Clock::now() + 100ms);
  const auto late = callBounded<int>(context, "late.example", [gate] {
    gate.wait();
    return Result<int>(7);
  });
  EXPECT_THAT(late, HasError(errDeadline));
  release.set_value();  // the helper ends on its own and drops its result

  const auto prompt = callBounded<int>(root, "prompt.example", [] { return Result<int>(7); });
  ASSERT_THAT(prompt, IsOk());
  EXPECT_EQ(*prompt, 7);
}

// Lookups of a host that hangs must not pile up threads: while one runs, another for the same
// host waits for it instead of starting a second; other hosts are not held up.
TEST(CallBounded, AtMostOneCallRunsPerKey) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> started{0};
  const Context root;
  const auto hanging = [&] {
    ++started;
    gate.wait();
    return Result<int>(1);
  };
  const Context first(root, Context::Clock::now() + 50ms);
  EXPECT_THAT(callBounded<int>(first, "hung.example", hanging), HasError(errDeadline));
  const Context second(root, Context::Clock::now() + 50ms);
  EXPECT_THAT(callBounded<int>(second, "hung.example", hanging), HasError(errDeadline));
  EXPECT_EQ(started, 1) << "a second thread was started for the same host";

  const auto other = callBounded<int>(root, "other.example", [] { return Result<int>(2); });
  ASSERT_THAT(other, IsOk());
  EXPECT_EQ(*other, 2);

  release.set_value();
  const auto again = callBounded<int>(root, "hung.example", [&] {
    ++started;
    return Result<int>(3);
  });
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(*again, 3);
  EXPECT_EQ(started, 2);
}

}  // namespace
}  // namespace kelvra
