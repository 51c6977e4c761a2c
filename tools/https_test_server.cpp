// Local HTTPS server for the HTTP client tests and the demo (Linux only).
//
// It serves a folder over HTTPS on 127.0.0.1 and takes orders on a plain-HTTP control port,
// also on 127.0.0.1, so a test can script the next answers and read what arrived.
//
//   https_test_server --cert server.pem --key server.key [--root DIR] [--https-port N]
//                     [--control-port N] [--untrusted-cert F --untrusted-key F]
//                     [--wrong-name-cert F --wrong-name-key F] [--host 127.0.0.1]
//
// Ports default to 0, any free one. Once every port listens, one JSON line goes to stdout:
//   {"https":43123,"control":43124,"untrusted":43125,"wrongName":43126,"loginProxy":43127}
// ("untrusted" and "wrongName" only when their certificates are given). Every HTTPS port
// behaves the same; only the certificate differs, so a client can be shown a certificate no
// trusted root signed, or one for another host name. SIGTERM or SIGINT stops the server.
//
// HTTPS ports: every request is logged. If an answer is queued for the request's path, the
// first one is taken and sent; otherwise a GET is answered from --root (404 when absent or
// outside it) and anything else gets 404.
//
// Login proxy port: a proxy that demands Basic credentials and tunnels to the HTTPS ports from
// 127.0.0.2 (tools/login_proxy.h).
//
// Control port:
//   POST /answer    queue an answer for a path; a JSON object:
//                     "path"      decoded path it answers, e.g. "/a" or "/файлы/x 1.bin" (required)
//                     "status"    HTTP status, default 200
//                     "headers"   object of header name -> value, e.g. {"Location": "/b"}
//                     "body"      body text, default empty
//                     "bodyBase64" the body's bytes in standard base64, for bodies that are
//                                 no UTF-8 text (instead of "body")
//                     "delayMs"   wait this long before sending anything (a server that
//                                 accepted the connection and went silent)
//                     "trickleMs" send the headers at once, then the body one byte per this
//                                 many milliseconds (a server that never quite finishes)
//                   Answers for one path are used in the order queued, each once. 204 on
//                   success, 400 with a reason otherwise.
//   GET /requests   200, a JSON array of the requests received since the last reset, oldest
//                   first: {"server": "https"|"untrusted"|"wrongName", "method", "path"
//                   (decoded), "query" (as sent, "" if none), "authorization" (value or null),
//                   "contentType" (value or null), "headers": [[name, value], ...], "body",
//                   "remoteAddr"}.
//   POST /proxy-login  {"user", "password"}: the credentials the login proxy demands. 204.
//   GET /proxy-requests  200, a JSON array of the request heads the login proxy read since the
//                   last reset: {"method", "target", "proxyAuthorization" (value or null),
//                   "remoteAddr"}.
//   GET /proxy.pac?answer=TEXT  200, a proxy auto-configuration script whose FindProxyForURL
//                   returns TEXT ("PROXY localhost:3128", "DIRECT"): letters, digits, blanks
//                   and ".:;-" only, else 400.
//   POST /reset     204: forgets queued answers, logged requests and the proxy's credentials
//                   and log, and ends every delay and trickle in progress (delayed answers go
//                   out at once, trickles are cut).
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto.h"
#include "login_proxy.h"
#include "server_support.h"

namespace {

namespace fs = std::filesystem;
using Json = kelvra::tools::LogJson;
using Millis = std::chrono::milliseconds;
using kelvra::tools::dump;
using kelvra::tools::originPath;
using kelvra::tools::sameHeaderName;

// Enough workers that a few held answers never starve the rest of a test run.
constexpr std::size_t workerCount = 24;

struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Millis delay{0};
  Millis trickle{0};
};

class State {
 public:
  void queue(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[path].push_back(std::move(answer));
  }

  std::optional<Answer> take(const std::string& path) {
    std::lock_guard lock(mutex_);
    const auto found = answers_.find(path);
    if (found == answers_.end() || found->second.empty()) return std::nullopt;
    Answer answer = std::move(found->second.front());
    found->second.pop_front();
    return answer;
  }

  void log(Json entry) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(entry));
  }

  std::string requests() const {
    std::lock_guard lock(mutex_);
    return dump(log_);
  }

  void reset() {
    {
      std::lock_guard lock(mutex_);
      answers_.clear();
      log_ = Json::array();
      ++generation_;
    }
    wake_.notify_all();
  }

  void shutdown() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
  }

  unsigned generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
  }

  // Waits up to `duration`; false when a reset since `generation` or a shutdown cut it short.
  bool wait(Millis duration, unsigned generation) const {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, duration, [&] { return stopping_ || generation_ != generation; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable wake_;
  std::map<std::string, std::deque<Answer>> answers_;
  Json log_ = Json::array();
  unsigned generation_ = 0;
  bool stopping_ = false;
};

Json describe(const std::string& server, const httplib::Request& req) {
  Json entry = kelvra::tools::describeRequest(req);
  entry["server"] = server;
  return entry;
}

std::string contentTypeFor(const fs::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".json") return "application/json";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  if (ext == ".html") return "text/html; charset=utf-8";
  return "application/octet-stream";
}

void serveFile(const fs::path& root, const httplib::Request& req, httplib::Response& res) {
  res.status = 404;
  if (root.empty() || req.method != "GET") return;
  const fs::path relative = fs::path(originPath(req.path)).relative_path();
  for (const auto& part : relative) {
    if (part == "..") return;
  }
  std::error_code ec;
  const fs::path file = fs::weakly_canonical(root / relative, ec);
  if (ec || !fs::is_regular_file(file, ec)) return;
  // Symbolic links must not lead out of the served folder either.
  const auto [rootEnd, fileAt] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  if (rootEnd != root.end()) return;
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return;
  res.status = 200;
  res.set_content(bytes, contentTypeFor(file));
}

void send(const std::shared_ptr<State>& state, Answer answer, httplib::Response& res) {
  const unsigned generation = state->generation();
  if (answer.delay.count() > 0) static_cast<void>(state->wait(answer.delay, generation));
  res.status = answer.status;
  std::string contentType = "application/octet-stream";
  for (const auto& [name, value] : answer.headers) {
    if (sameHeaderName(name, "Content-Type")) {
      contentType = value;
    } else {
      res.set_header(name, value);
    }
  }
  if (answer.trickle.count() == 0 || answer.body.empty()) {
    res.set_content(answer.body, contentType);
    return;
  }
  auto body = std::make_shared<std::string>(std::move(answer.body));
  const Millis every = answer.trickle;
  res.set_content_provider(
      body->size(), contentType,
      [state, body, every, generation](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        // A reset or shutdown cuts the connection; a departed client makes the write fail.
        if (!state->wait(every, generation)) return false;
        return sink.write(body->data() + offset, 1);
      });
}

// "Field must be ..." for a bad control request, or nothing when the answer is complete.
std::optional<std::string> readAnswer(const std::string& text, std::string& path, Answer& out) {
  const Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return "the body must be a JSON object";
  const auto field = [&json](const char* name) -> const Json* {
    const auto it = json.find(name);
    return it == json.end() ? nullptr : &*it;
  };
  for (const auto& [key, value] : json.items()) {
    static const std::vector<std::string> known{"path",       "status",  "headers",  "body",
                                                "bodyBase64", "delayMs", "trickleMs"};
    if (std::find(known.begin(), known.end(), key) == known.end()) {
      return "unknown field " + key;
    }
  }
  const Json* p = field("path");
  if (p == nullptr || !p->is_string() || !p->get<std::string>().starts_with('/')) {
    return "path must be a string starting with /";
  }
  path = p->get<std::string>();
  if (const Json* s = field("status")) {
    if (!s->is_number_integer() || s->get<int>() < 100 || s->get<int>() > 599) {
      return "status must be an integer from 100 to 599";
    }
    out.status = s->get<int>();
  }
  if (const Json* h = field("headers")) {
    if (!h->is_object()) return "headers must be an object";
    for (const auto& [name, value] : h->items()) {
      if (!value.is_string()) return "header values must be strings";
      out.headers.emplace_back(name, value.get<std::string>());
    }
  }
  if (const Json* b = field("body")) {
    if (!b->is_string()) return "body must be a string";
    out.body = b->get<std::string>();
  }
  if (const Json* b = field("bodyBase64")) {
    if (field("body") != nullptr) return "body and bodyBase64 exclude each other";
    const auto bytes =
        b->is_string() ? kelvra::base64DecodeStrict(b->get<std::string>()) : std::nullopt;
    if (!bytes) return "bodyBase64 must be a string in standard base64";
    out.body = *bytes;
  }
  for (auto [name, target] : {std::pair{"delayMs", &out.delay}, {"trickleMs", &out.trickle}}) {
    if (const Json* m = field(name)) {
      if (!m->is_number_unsigned()) return std::string(name) + " must be a non-negative integer";
      *target = Millis(m->get<std::uint64_t>());
    }
  }
  return std::nullopt;
}

void setupControl(httplib::Server& server, const std::shared_ptr<State>& state,
                  kelvra::tools::LoginProxy& proxy) {
  server.Post("/answer", [state](const httplib::Request& req, httplib::Response& res) {
    std::string path;
    Answer answer;
    if (const auto problem = readAnswer(req.body, path, answer)) {
      res.status = 400;
      res.set_content(*problem + "\n", "text/plain");
      return;
    }
    state->queue(path, std::move(answer));
    res.status = 204;
  });
  server.Get("/requests", [state](const httplib::Request&, httplib::Response& res) {
    res.set_content(state->requests(), "application/json");
  });
  server.Post("/proxy-login", [&proxy](const httplib::Request& req, httplib::Response& res) {
    const Json json = Json::parse(req.body, nullptr, false);
    const auto text = [&json](const char* name) -> const Json* {
      const auto it = json.is_object() ? json.find(name) : json.end();
      return it != json.end() && it->is_string() ? &*it : nullptr;
    };
    if (text("user") == nullptr || text("password") == nullptr || json.size() != 2) {
      res.status = 400;
      res.set_content("the body must be {\"user\": string, \"password\": string}\n", "text/plain");
      return;
    }
    proxy.setLogin(
        std::pair(text("user")->get<std::string>(), text("password")->get<std::string>()));
    res.status = 204;
  });
  server.Get("/proxy-requests", [&proxy](const httplib::Request&, httplib::Response& res) {
    res.set_content(proxy.requests(), "application/json");
  });
  server.Get("/proxy.pac", [](const httplib::Request& req, httplib::Response& res) {
    const std::string answer = req.get_param_value("answer");
    const bool plain = std::all_of(answer.begin(), answer.end(), [](unsigned char c) {
      return std::isalnum(c) != 0 ||
             std::string_view(" .:;-").find(static_cast<char>(c)) != std::string_view::npos;
    });
    if (answer.empty() || !plain) {
      res.status = 400;
      res.set_content("answer must be letters, digits, blanks and .:;- only\n", "text/plain");
      return;
    }
    res.set_content("function FindProxyForURL(url, host) { return \"" + answer + "\"; }\n",
                    "application/x-ns-proxy-autoconfig");
  });
  server.Post("/reset", [state, &proxy](const httplib::Request&, httplib::Response& res) {
    state->reset();
    proxy.reset();
    res.status = 204;
  });
}

void setupServed(httplib::Server& server, const std::shared_ptr<State>& state,
                 const std::string& name, const fs::path& root) {
  const auto handle = [state, name, root](const httplib::Request& req, httplib::Response& res) {
    state->log(describe(name, req));
    if (auto answer = state->take(originPath(req.path))) {
      send(state, std::move(*answer), res);
    } else {
      serveFile(root, req, res);
    }
  };
  server.Get(".*", handle);
  server.Post(".*", handle);
}

struct Options {
  std::string host = "127.0.0.1";
  fs::path root;
  std::string cert, key, untrustedCert, untrustedKey, wrongNameCert, wrongNameKey;
  int httpsPort = 0;
  int controlPort = 0;
};

std::optional<Options> parseOptions(int argc, char** argv) {
  Options o;
  const std::map<std::string, std::string*> texts{{"--host", &o.host},
                                                  {"--cert", &o.cert},
                                                  {"--key", &o.key},
                                                  {"--untrusted-cert", &o.untrustedCert},
                                                  {"--untrusted-key", &o.untrustedKey},
                                                  {"--wrong-name-cert", &o.wrongNameCert},
                                                  {"--wrong-name-key", &o.wrongNameKey}};
  const std::map<std::string, int*> ports{{"--https-port", &o.httpsPort},
                                          {"--control-port", &o.controlPort}};
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "%s needs a value\n", name.c_str());
      return std::nullopt;
    }
    const std::string value = argv[++i];
    if (name == "--root") {
      std::error_code ec;
      o.root = fs::canonical(value, ec);
      if (ec || !fs::is_directory(o.root)) {
        std::fprintf(stderr, "--root %s is not a folder\n", value.c_str());
        return std::nullopt;
      }
    } else if (const auto t = texts.find(name); t != texts.end()) {
      *t->second = value;
    } else if (const auto p = ports.find(name); p != ports.end()) {
      const auto port = kelvra::tools::parsePort(value);
      if (!port) {
        std::fprintf(stderr, "%s %s is not a port number\n", name.c_str(), value.c_str());
        return std::nullopt;
      }
      *p->second = *port;
    } else {
      std::fprintf(stderr, "unknown option %s\n", name.c_str());
      return std::nullopt;
    }
  }
  if (o.cert.empty() || o.key.empty() || o.untrustedCert.empty() != o.untrustedKey.empty() ||
      o.wrongNameCert.empty() != o.wrongNameKey.empty()) {
    std::fprintf(stderr,
                 "usage: https_test_server --cert FILE --key FILE [--root DIR] [--https-port N]"
                 " [--control-port N] [--untrusted-cert FILE --untrusted-key FILE]"
                 " [--wrong-name-cert FILE --wrong-name-key FILE] [--host ADDRESS]\n");
    return std::nullopt;
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parseOptions(argc, argv);
  if (!options) return 2;

  const sigset_t stopSignals = kelvra::tools::blockStopSignals();

  auto state = std::make_shared<State>();
  std::vector<kelvra::tools::Listener> listeners;
  const auto addTls = [&](const std::string& name, const std::string& cert, const std::string& key,
                          int port) {
    auto server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    if (!server->is_valid()) {
      std::fprintf(stderr, "cannot use certificate %s with key %s\n", cert.c_str(), key.c_str());
      return false;
    }
    setupServed(*server, state, name, options->root);
    listeners.push_back({name, std::move(server), port});
    return true;
  };
  if (!addTls("https", options->cert, options->key, options->httpsPort)) return 1;
  if (!options->untrustedCert.empty() &&
      !addTls("untrusted", options->untrustedCert, options->untrustedKey, 0)) {
    return 1;
  }
  if (!options->wrongNameCert.empty() &&
      !addTls("wrongName", options->wrongNameCert, options->wrongNameKey, 0)) {
    return 1;
  }
  // Its tunnels leave from 127.0.0.2, as tinyproxy's do, so a test sees what came through it.
  kelvra::tools::LoginProxy proxy("127.0.0.2");
  const int proxyPort = proxy.start(options->host, 0);
  if (proxyPort <= 0) {
    std::fprintf(stderr, "cannot listen on %s for the login proxy\n", options->host.c_str());
    return 1;
  }
  auto control = std::make_unique<httplib::Server>();
  setupControl(*control, state, proxy);
  listeners.push_back({"control", std::move(control), options->controlPort});

  return kelvra::tools::serveUntilStopped(listeners, options->host, workerCount, stopSignals,
                                          [&state, &proxy] {
                                            state->shutdown();
                                            proxy.stop();
                                          },
                                          {{"loginProxy", proxyPort}});
}
