/*
 * Backs local test servers from start-up to shutdown and turns the requests they receive into JSON
 * for their logs. The signal set made at the start must be blocked before any thread exists,
 * because the serving call later collects those signals with sigwait. That call binds every
 * listener before it starts a thread, announces the ports, sleeps until a signal arrives, then
 * releases, stops and joins in that order.
 */
#include "server_support.h"

#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <thread>

namespace kelvra::tools {

// Indent -1 keeps the text on one line; the library's default strict handler would throw on
// invalid UTF-8 instead of replacing it.
std::string dump(const LogJson& json) {
  return json.dump(-1, ' ', false, LogJson::error_handler_t::replace);
}

std::string originPath(const std::string& path) {
  for (const std::string_view scheme :
       {std::string_view("https://"), std::string_view("http://")}) {
    if (path.size() >= scheme.size() &&
        std::equal(scheme.begin(), scheme.end(), path.begin(), [](char a, char b) {
          return a == std::tolower(static_cast<unsigned char>(b));
        })) {
      const std::size_t slash = path.find('/', scheme.size());
      return slash == std::string::npos ? std::string("/") : path.substr(slash);
    }
  }
  return path;
}

bool sameHeaderName(std::string_view a, std::string_view b) {
  // The four-iterator form also compares lengths, so "Host" does not match "Host2".
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

namespace {

LogJson optionalHeader(const httplib::Request& req, const char* name) {
  // A missing header becomes JSON null, which keeps it distinct from one sent empty.
  if (!req.has_header(name)) return nullptr;
  return req.get_header_value(name);
}

}  // namespace

LogJson describeRequest(const httplib::Request& req) {
  LogJson headers = LogJson::array();
  for (const auto& [name, value] : req.headers) {
    // The library files the connection's addresses among the headers; no client sent them.
    if (name == "LOCAL_ADDR" || name == "LOCAL_PORT" || name == "REMOTE_ADDR" ||
        name == "REMOTE_PORT") {
      continue;
    }
    // Pairs in an array, not object keys, so repeated header names all survive.
    headers.push_back(LogJson::array({name, value}));
  }
  const std::size_t q = req.target.find('?');
  return {{"method", req.method},
          {"path", originPath(req.path)},
          {"query", q == std::string::npos ? std::string() : req.target.substr(q + 1)},
          {"authorization", optionalHeader(req, "Authorization")},
          {"contentType", optionalHeader(req, "Content-Type")},
          {"headers", std::move(headers)},
          {"body", req.body},
          {"remoteAddr", req.remote_addr}};
}

std::optional<int> parsePort(const std::string& value) {
  // Five digits at most keeps std::stoi within int, so it cannot throw.
  if (value.empty() || value.size() > 5 ||
      !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const int port = std::stoi(value);
  // Converting back rejects leading zeros: "080" parses to 80, which prints as "80".
  if (port > 65535 || std::to_string(port) != value) return std::nullopt;
  return port;
}

sigset_t blockStopSignals() {
  signal(SIGPIPE, SIG_IGN);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  return stopSignals;
}

int serveUntilStopped(std::vector<Listener>& listeners, const std::string& host,
                      std::size_t workers, const sigset_t& stopSignals,
                      const std::function<void()>& stopping, const LogJson& otherPorts) {
  LogJson ports = otherPorts;
  for (Listener& l : listeners) {
    l.server->new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    // The library's default also sets SO_REUSEPORT, with which a second server binds a fixed
    // port that a first one holds and the kernel shares the connections between them: a test
    // then talks to another run's server. Address reuse alone still allows a port that only
    // closed connections hold, and refuses one that a live server listens on.
    l.server->set_socket_options([](int sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    l.port = l.port == 0 ? l.server->bind_to_any_port(host)
                         : (l.server->bind_to_port(host, l.port) ? l.port : -1);
    // No thread has started yet, so returning here leaves none to join.
    if (l.port <= 0) {
      std::fprintf(stderr, "cannot listen on %s for %s\n", host.c_str(), l.name.c_str());
      return 1;
    }
    ports[l.name] = l.port;
  }

  std::vector<std::thread> threads;
  for (Listener& l : listeners) {
    threads.emplace_back([server = l.server.get()] { server->listen_after_bind(); });
  }
  std::printf("%s\n", dump(ports).c_str());
  // Without the flush, a piped stdout could hold the line back while sigwait blocks.
  std::fflush(stdout);

  int received = 0;
  sigwait(&stopSignals, &received);
  // Runs before the joins, since a handler still holding its answer would keep its server's thread
  // from finishing.
  stopping();
  for (Listener& l : listeners) l.server->stop();
  for (std::thread& t : threads) t.join();
  return 0;
}

}  // namespace kelvra::tools
