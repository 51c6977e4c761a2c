// What the local HTTPS servers for tests share (tools/https_test_server.cpp,
// tools/firmware_api_server.cpp): request descriptions for their logs, port options, and the
// start-up that listens on every port, prints them as one JSON line and runs until SIGTERM or
// SIGINT.
#pragma once

#include <httplib.h>
#include <signal.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra::tools {

using LogJson = nlohmann::json;

// Compact text; invalid UTF-8 (a client may send anything) becomes U+FFFD.
[[nodiscard]] std::string dump(const LogJson& json);

// An HTTP/1.1 server also takes the absolute form ("https://host:port/path"), which WinHTTP
// under Wine sends inside a proxy tunnel; the path is what follows the authority.
[[nodiscard]] std::string originPath(const std::string& path);

[[nodiscard]] bool sameHeaderName(std::string_view a, std::string_view b);

// {"method", "path" (decoded), "query" (as sent, "" if none), "authorization" (value or null),
// "contentType" (value or null), "headers": [[name, value], ...], "body", "remoteAddr"}.
[[nodiscard]] LogJson describeRequest(const httplib::Request& req);

// A port option's value: 0 (any free port) to 65535, digits only.
[[nodiscard]] std::optional<int> parsePort(const std::string& value);

// Clients that hang up mid-answer must not kill the server, and the stop signals are left to
// sigwait; call this first thing, so every thread started later has them blocked too.
[[nodiscard]] sigset_t blockStopSignals();

struct Listener {
  std::string name;
  std::unique_ptr<httplib::Server> server;
  int port = 0;  // 0: any free one
};

// Binds every listener on `host` with `workers` threads each, prints {"<name>": port, ...} to
// stdout with `otherPorts` (ports the caller listens on itself) among them, and serves until a
// stop signal; then calls `stopping` (to release held answers) and stops the servers. 0 on a
// clean stop, 1 when a port could not be bound.
int serveUntilStopped(std::vector<Listener>& listeners, const std::string& host,
                      std::size_t workers, const sigset_t& stopSignals,
                      const std::function<void()>& stopping,
                      const LogJson& otherPorts = LogJson::object());

}  // namespace kelvra::tools
