// Local firmware API service for the tests, the demo and the desktop window (Linux only).
//
// It answers the updater's firmware API over HTTPS on 127.0.0.1 from a publication folder, and
// takes orders on a plain-HTTP control port, also on 127.0.0.1, so a test can make the next
// answers misbehave and read what arrived.
//
//   firmware_api_server --publication DIR --channel test|production --cert server.pem
//                       --key server.key [--base-path /kelvra-firmware-api/v1]
//                       [--https-port N] [--control-port N] [--ticket-seconds N]
//                       [--host 127.0.0.1]
//
// Ports default to 0, any free one. Once both listen, one JSON line goes to stdout:
//   {"control":43124,"https":43123}
// SIGTERM or SIGINT stops the service.
//
// Publication folder: DIR/<family>/catalog.json is the family's signed catalog envelope
// ({"payload","signature"}), and DIR/<family>/<sha256>.bin each image it lists. The folder is
// read on every request, so files may change while the service runs. Only catalogs whose
// payload names the service's channel are served; the payload's family, expiry and signature
// are left for the client to judge, so tests can show it a wrong one.
//
// HTTPS port, under the base path (e.g. https://127.0.0.1:PORT/kelvra-firmware-api/v1):
//   POST <base>/check     {"family","pid"}
//       200 application/json {"schema":1,"catalog":{"payload","signature"}}: the family's whole
//       envelope, when the catalog has at least one entry for the PID; 404 otherwise.
//   POST <base>/ticket    {"family","pid","sha256"}
//       200 application/json {"schema":1,"ticket":"<64 lower-case hex>","expires_at":"<RFC
//       3339>"} for an entry of the catalog with that PID and digest; 404 otherwise. The ticket
//       is random and lives --ticket-seconds (default 60).
//   POST <base>/download  {"ticket"}
//       200 application/octet-stream, DIR/<family>/<sha256>.bin, for a known unexpired ticket;
//       410 for an expired one; 404 for an unknown one or a missing image. Tickets are single
//       use: the first download that presents an unexpired ticket spends it, whatever the
//       answer, and it is unknown from then on. An expired ticket stays expired (410).
//   The request must carry Content-Type application/json (415 otherwise) and its body must be
//   exactly the compact JSON object the client writes, string values, keys ascending (400
//   otherwise). Another method gets 405; any other path 404. Error answers have no body.
//
// Control port:
//   POST /order     misbehave on the next calls of one operation; a JSON object:
//                     "operation"   "check", "ticket" or "download" (required)
//                     "fault"       what to do, below (required)
//                     "times"       for how many calls, default 1
//                     "delayMs"     wait this long before answering (any fault)
//                   Faults, each for the operations named:
//                     "status"           any: answer "status" (100 to 599) with no body, and do
//                                        nothing else (no ticket issued or spent)
//                     "content-type"     any: the usual answer with Content-Type "contentType",
//                                        or with no Content-Type at all for null
//                     "delay"            any: the usual answer, after "delayMs"
//                     "switch-catalog"   any: once answered, the catalogs come from
//                                        "publication" (a folder) and/or from the file
//                                        "catalogFile" instead of catalog.json, until a reset
//                     "any-channel"      check, ticket: serve a catalog of the other channel too
//                     "extra-key"        check, ticket: one more key, "unexpected", in the answer
//                     "schema"           check, ticket: "schema" (an integer) in the answer
//                     "short-ticket"     ticket: 63 digits
//                     "non-hex-ticket"   ticket: the last digit replaced by "g"
//                     "upper-case-ticket" ticket: upper-case hexadecimal digits
//                     "no-expires-at"    ticket: without "expires_at"
//                     "past-expires-at"  ticket: "expires_at" an hour ago, and so expired it is
//                     "expired-ticket"   ticket: the usual answer, but the ticket expires at
//                                        once, so its download gets 410
//                     "longer"           download: one byte more (a copy of the last)
//                     "shorter"          download: the last byte left out
//                     "altered"          download: the middle byte inverted
//                   Body faults change only a 200 answer; a call the service refuses anyway
//                   still uses up its order. Orders for one operation are used in the order
//                   given. 204 on success, 400 with a reason otherwise.
//   POST /publish   {"path": "<family>/<file name>", "base64": "<bytes>" or null}: serve these
//                   bytes as that file of the publication (null: as if it were missing), in
//                   place of what the folder holds, until a reset. 204, or 400.
//   POST /config    {"publication": folder, "catalogFile": file name, "ticketSeconds": N}, each
//                   optional: takes effect at once, until a reset. 204, or 400.
//   GET /requests   200, a JSON array of the requests received since the last reset, oldest
//                   first: {"operation": "check"|"ticket"|"download"|null, "method", "path"
//                   (decoded), "query", "authorization", "contentType", "headers": [[name,
//                   value], ...], "body", "remoteAddr", "status" (of the answer, null while
//                   undecided), "ticket" (the ticket text a ticket answer carried, else null)}.
//   POST /reset     204: forgets orders, requests, tickets, published bytes and settings (back
//                   to the command line's), and ends every delay in progress.
#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/crypto.h"
#include "base/files.h"
#include "base/json_read.h"
#include "base/json_write.h"
#include "base/read.h"
#include "base/text.h"
#include "base/time.h"
#include "firmware/release.h"
#include "firmware/signed_catalog.h"
#include "server_support.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvra;
using tools::LogJson;
using Millis = std::chrono::milliseconds;

constexpr std::size_t workerCount = 16;
constexpr std::size_t imageLimit = 16 * 1024 * 1024;
constexpr const char* defaultCatalogFile = "catalog.json";
// Tells the post-routing handler to take out the Content-Type the library adds to every body.
constexpr const char* noContentTypeHeader = "X-Kelvra-No-Content-Type";

enum class Operation { check, ticket, download };

std::optional<Operation> operationNamed(std::string_view name) {
  if (name == "check") return Operation::check;
  if (name == "ticket") return Operation::ticket;
  if (name == "download") return Operation::download;
  return std::nullopt;
}

const char* nameOf(Operation op) {
  switch (op) {
    case Operation::check:
      return "check";
    case Operation::ticket:
      return "ticket";
    case Operation::download:
      return "download";
  }
  return "";
}

struct Order {
  std::string fault;
  int times = 1;
  int status = 0;
  std::optional<std::string> contentType;
  std::int64_t schema = 0;
  std::optional<fs::path> publication;
  std::optional<std::string> catalogFile;
  Millis delay{0};
};

struct Settings {
  fs::path publication;
  std::string catalogFile = defaultCatalogFile;
  std::chrono::seconds ticketLifetime{60};
};

struct Ticket {
  std::string family;
  std::string sha256;
  TimePoint expires;
};

// The answer to one call of the API.
struct Answer {
  int status = 200;
  std::string body;
  std::string contentType;
  std::string ticket;  // a ticket answer's ticket, for the log
};

// A status with no body.
Answer answerOnly(int status) {
  Answer a;
  a.status = status;
  return a;
}

Answer ok(std::string body, std::string contentType) {
  Answer a;
  a.body = std::move(body);
  a.contentType = std::move(contentType);
  return a;
}

bool lowerHex(std::string_view text, std::size_t length) {
  return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// A plain file name: nothing that could lead out of the family's folder.
bool plainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

class State {
 public:
  explicit State(Settings initial) : initial_(initial), settings_(std::move(initial)) {}

  void order(Operation op, Order o) {
    std::lock_guard lock(mutex_);
    orders_[op].push_back(std::move(o));
  }

  std::optional<Order> take(Operation op) {
    std::lock_guard lock(mutex_);
    auto& queue = orders_[op];
    if (queue.empty()) return std::nullopt;
    Order o = queue.front();
    if (--queue.front().times <= 0) queue.pop_front();
    return o;
  }

  void publish(const std::string& path, std::optional<std::string> bytes) {
    std::lock_guard lock(mutex_);
    published_[path] = std::move(bytes);
  }

  void configure(const std::optional<fs::path>& publication,
                 const std::optional<std::string>& catalogFile,
                 std::optional<std::chrono::seconds> lifetime) {
    std::lock_guard lock(mutex_);
    if (publication) settings_.publication = *publication;
    if (catalogFile) settings_.catalogFile = *catalogFile;
    if (lifetime) settings_.ticketLifetime = *lifetime;
  }

  Settings settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
  }

  // The bytes of <family>/<name>: published ones first, then the folder's; nothing when absent.
  std::optional<std::string> file(const std::string& family, const std::string& name,
                                  std::size_t limit) const {
    fs::path folder;
    {
      std::lock_guard lock(mutex_);
      if (const auto p = published_.find(family + "/" + name); p != published_.end()) {
        return p->second;
      }
      folder = settings_.publication;
    }
    auto bytes = readSmallFile(folder / pathFromUtf8(family) / pathFromUtf8(name), limit);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
  }

  std::string issue(Ticket t) {
    std::string raw(32, '\0');
    // A ticket the client could guess is no test of the real service: without random bytes
    // the server stops.
    if (auto drawn = randomBytes(raw.data(), raw.size()); !drawn) {
      std::fprintf(stderr, "%s\n", drawn.error().message().c_str());
      std::abort();
    }
    std::string text = hexEncode(raw);
    std::lock_guard lock(mutex_);
    tickets_[text] = std::move(t);
    return text;
  }

  // The ticket's image for an unexpired ticket, which is then spent; 410 or 404 otherwise.
  std::variant<Ticket, int> spend(const std::string& text, TimePoint now) {
    std::lock_guard lock(mutex_);
    const auto found = tickets_.find(text);
    if (found == tickets_.end()) return 404;
    if (found->second.expires <= now) return 410;
    Ticket t = std::move(found->second);
    tickets_.erase(found);
    return t;
  }

  // The log entry's position and the generation it belongs to.
  std::pair<std::size_t, unsigned> log(LogJson entry) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(entry));
    return {log_.size() - 1, generation_};
  }

  void answered(std::pair<std::size_t, unsigned> at, int status, const std::string& ticket) {
    std::lock_guard lock(mutex_);
    if (at.second != generation_ || at.first >= log_.size()) return;
    log_[at.first]["status"] = status;
    if (!ticket.empty()) log_[at.first]["ticket"] = ticket;
  }

  std::string requests() const {
    std::lock_guard lock(mutex_);
    return tools::dump(log_);
  }

  void reset() {
    {
      std::lock_guard lock(mutex_);
      orders_.clear();
      tickets_.clear();
      published_.clear();
      settings_ = initial_;
      log_ = LogJson::array();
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

  // Waits up to `duration`, or until a reset or shutdown.
  void delay(Millis duration) const {
    std::unique_lock lock(mutex_);
    const unsigned generation = generation_;
    wake_.wait_for(lock, duration, [&] { return stopping_ || generation_ != generation; });
  }

 private:
  const Settings initial_;
  mutable std::mutex mutex_;
  mutable std::condition_variable wake_;
  Settings settings_;
  std::map<Operation, std::deque<Order>> orders_;
  std::map<std::string, Ticket> tickets_;
  std::map<std::string, std::optional<std::string>> published_;
  LogJson log_ = LogJson::array();
  unsigned generation_ = 0;
  bool stopping_ = false;
};

// ---- the firmware API -----------------------------------------------------------------------

struct Published {
  std::string envelope;  // {"payload","signature"} as signCatalog writes it
  signedCatalog payload;
};

// The family's catalog for this channel: nothing when absent or for another channel, an error
// text when the publication holds something that is not a catalog envelope.
std::variant<std::optional<Published>, std::string> publishedCatalog(const State& state,
                                                                     const std::string& family,
                                                                     const std::string& channel,
                                                                     bool anyChannel) {
  if (!validFamily(family)) return std::nullopt;
  const Settings settings = state.settings();
  const auto bytes = state.file(family, settings.catalogFile, signedCatalogLimit);
  if (!bytes) return std::nullopt;
  const std::string where = family + "/" + settings.catalogFile;
  catalogEnvelope envelope;
  if (!decodeJSON(*bytes, envelope)) return where + " is not a catalog envelope";
  const auto payload = base64DecodeStrict(envelope.payload);
  Published out;
  if (!payload || !decodeJSON(*payload, out.payload)) {
    return where + ": the payload is not a signed catalog";
  }
  if (!anyChannel && out.payload.channel != channel) return std::nullopt;
  JsonWriter json;
  json.beginObject().key("payload").value(envelope.payload);
  json.key("signature").value(envelope.signature).endObject();
  out.envelope = json.text();
  return out;
}

// The request body as a map of its string values, when it is exactly the compact object of
// these keys that the client writes.
std::optional<std::map<std::string, std::string>> requestBody(
    const std::string& body, std::initializer_list<const char*> keys) {
  auto parsed = parseStrictJSON(body);
  if (!parsed || !parsed->is_object() || parsed->size() != keys.size()) return std::nullopt;
  std::map<std::string, std::string> values;
  for (const char* key : keys) {
    const auto it = parsed->find(key);
    if (it == parsed->end() || !it->is_string()) return std::nullopt;
    values[key] = it->get<std::string>();
  }
  JsonWriter canonical;
  canonical.beginObject();
  for (const auto& [key, value] : values) canonical.key(key).value(value);
  canonical.endObject();
  if (canonical.text() != body) return std::nullopt;
  return values;
}

bool lists(const signedCatalog& c, const std::string& pid, const std::string* sha256) {
  const auto& entries = c.releases.value_or(std::vector<release>{});
  return std::any_of(entries.begin(), entries.end(), [&](const release& e) {
    return e.pid == pid && (sha256 == nullptr || e.sha256 == *sha256);
  });
}

std::string jsonAnswer(std::int64_t schema,
                       const std::vector<std::pair<std::string, std::string>>& rawMembers,
                       bool extraKey) {
  std::string out = "{\"schema\":" + std::to_string(schema);
  for (const auto& [key, raw] : rawMembers) {
    std::string quoted;
    appendJsonString(quoted, key);
    out += "," + quoted + ":" + raw;
  }
  if (extraKey) out += ",\"unexpected\":\"1\"";
  return out + "}";
}

std::string jsonQuoted(std::string_view text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

class Api {
 public:
  Api(State& state, std::string channel) : state_(state), channel_(std::move(channel)) {}

  Answer check(const std::string& body, const Order& o) const {
    const auto values = requestBody(body, {"family", "pid"});
    if (!values) return answerOnly(400);
    auto found = catalogFor(values->at("family"), o);
    if (auto* broken = std::get_if<Answer>(&found)) return *broken;
    const auto& published = std::get<std::optional<Published>>(found);
    if (!published || !lists(published->payload, values->at("pid"), nullptr))
      return answerOnly(404);
    return ok(jsonAnswer(schemaFor(o), {{"catalog", published->envelope}}, o.fault == "extra-key"),
              "application/json");
  }

  Answer ticket(const std::string& body, const Order& o) const {
    const auto values = requestBody(body, {"family", "pid", "sha256"});
    if (!values) return answerOnly(400);
    const std::string& sha256 = values->at("sha256");
    auto found = catalogFor(values->at("family"), o);
    if (auto* broken = std::get_if<Answer>(&found)) return *broken;
    const auto& published = std::get<std::optional<Published>>(found);
    if (!published || !lowerHex(sha256, 64) ||
        !lists(published->payload, values->at("pid"), &sha256)) {
      return answerOnly(404);
    }
    const TimePoint now = nowUtc();
    TimePoint expires =
        std::chrono::floor<std::chrono::seconds>(now) + state_.settings().ticketLifetime;
    if (o.fault == "past-expires-at")
      expires -= state_.settings().ticketLifetime + std::chrono::hours(1);
    const std::string text =
        state_.issue({values->at("family"), sha256, o.fault == "expired-ticket" ? now : expires});
    std::string sent = text;
    if (o.fault == "short-ticket") sent.pop_back();
    if (o.fault == "non-hex-ticket") sent.back() = 'g';
    if (o.fault == "upper-case-ticket") sent = asciiUpper(sent);
    std::vector<std::pair<std::string, std::string>> members{{"ticket", jsonQuoted(sent)}};
    if (o.fault != "no-expires-at") {
      members.emplace_back("expires_at", jsonQuoted(formatRfc3339(utc(expires))));
    }
    Answer answer =
        ok(jsonAnswer(schemaFor(o), members, o.fault == "extra-key"), "application/json");
    answer.ticket = sent;
    return answer;
  }

  Answer download(const std::string& body, const Order& o) const {
    const auto values = requestBody(body, {"ticket"});
    if (!values) return answerOnly(400);
    auto spent = state_.spend(values->at("ticket"), nowUtc());
    if (const int* status = std::get_if<int>(&spent)) return answerOnly(*status);
    const Ticket& t = std::get<Ticket>(spent);
    auto image = state_.file(t.family, t.sha256 + ".bin", imageLimit);
    if (!image) return answerOnly(404);
    if (o.fault == "longer" && !image->empty()) image->push_back(image->back());
    if (o.fault == "shorter" && !image->empty()) image->pop_back();
    if (o.fault == "altered" && !image->empty()) {
      char& middle = (*image)[image->size() / 2];
      middle = static_cast<char>(~middle);
    }
    return ok(std::move(*image), "application/octet-stream");
  }

 private:
  static std::int64_t schemaFor(const Order& o) { return o.fault == "schema" ? o.schema : 1; }

  std::variant<std::optional<Published>, Answer> catalogFor(const std::string& family,
                                                            const Order& o) const {
    auto found = publishedCatalog(state_, family, channel_, o.fault == "any-channel");
    if (const auto* problem = std::get_if<std::string>(&found)) {
      std::fprintf(stderr, "firmware_api_server: %s\n", problem->c_str());
      return answerOnly(500);
    }
    return std::get<std::optional<Published>>(std::move(found));
  }

  State& state_;
  std::string channel_;
};

bool jsonContentType(const httplib::Request& req) {
  if (!req.has_header("Content-Type")) return false;
  const std::string value = req.get_header_value("Content-Type");
  std::string type(trimAsciiSpace(std::string_view(value).substr(0, value.find(';'))));
  return equalsIgnoreAsciiCase(type, "application/json");
}

void setupApi(httplib::Server& server, State& state, const Api& api, const std::string& base) {
  const auto handle = [&state, &api, base](const httplib::Request& req, httplib::Response& res) {
    const std::string path = tools::originPath(req.path);
    std::optional<Operation> op;
    if (path.size() > base.size() + 1 && path.starts_with(base) && path[base.size()] == '/') {
      op = operationNamed(std::string_view(path).substr(base.size() + 1));
    }
    LogJson entry = tools::describeRequest(req);
    entry["operation"] = op ? LogJson(nameOf(*op)) : LogJson(nullptr);
    entry["status"] = nullptr;
    entry["ticket"] = nullptr;
    const auto at = state.log(std::move(entry));

    Answer answer = answerOnly(404);
    Order o;
    if (op && req.method != "POST") {
      answer = answerOnly(405);
    } else if (op) {
      o = state.take(*op).value_or(Order{});
      if (o.fault == "status") {
        answer = answerOnly(o.status);
      } else if (!jsonContentType(req)) {
        answer = answerOnly(415);
      } else {
        switch (*op) {
          case Operation::check:
            answer = api.check(req.body, o);
            break;
          case Operation::ticket:
            answer = api.ticket(req.body, o);
            break;
          case Operation::download:
            answer = api.download(req.body, o);
            break;
        }
      }
      if (o.fault == "switch-catalog") state.configure(o.publication, o.catalogFile, std::nullopt);
    }
    state.answered(at, answer.status, answer.ticket);
    if (o.delay.count() > 0) state.delay(o.delay);

    res.status = answer.status;
    if (o.fault == "content-type") {
      if (o.contentType) {
        answer.contentType = *o.contentType;
      } else {
        res.set_header(noContentTypeHeader, "1");
      }
    }
    if (!answer.body.empty() || !answer.contentType.empty()) {
      res.set_content(answer.body,
                      answer.contentType.empty() ? "application/octet-stream" : answer.contentType);
    }
  };
  server.Get(".*", handle);
  server.Post(".*", handle);
  server.Put(".*", handle);
  server.Delete(".*", handle);
  server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.has_header(noContentTypeHeader)) {
      res.headers.erase(noContentTypeHeader);
      res.headers.erase("Content-Type");
    }
  });
}

// ---- control --------------------------------------------------------------------------------

struct FaultKind {
  const char* name;
  bool check, ticket, download;  // the operations it is for
};

constexpr FaultKind faultKinds[] = {
    {"status", true, true, true},
    {"content-type", true, true, true},
    {"delay", true, true, true},
    {"switch-catalog", true, true, true},
    {"any-channel", true, true, false},
    {"extra-key", true, true, false},
    {"schema", true, true, false},
    {"short-ticket", false, true, false},
    {"non-hex-ticket", false, true, false},
    {"upper-case-ticket", false, true, false},
    {"no-expires-at", false, true, false},
    {"past-expires-at", false, true, false},
    {"expired-ticket", false, true, false},
    {"longer", false, false, true},
    {"shorter", false, false, true},
    {"altered", false, false, true},
};

using Problem = std::optional<std::string>;

// The control request's JSON object, checked to hold only the given keys.
Problem controlObject(const std::string& text, std::initializer_list<std::string_view> known,
                      LogJson& out) {
  out = LogJson::parse(text, nullptr, false);
  if (out.is_discarded() || !out.is_object()) return "the body must be a JSON object";
  for (const auto& [key, value] : out.items()) {
    if (std::find(known.begin(), known.end(), key) == known.end()) return "unknown field " + key;
  }
  return std::nullopt;
}

const LogJson* member(const LogJson& json, const char* name) {
  const auto it = json.find(name);
  return it == json.end() ? nullptr : &*it;
}

// "publication" and "catalogFile", each optional.
Problem readCatalogPlace(const LogJson& json, std::optional<fs::path>& publication,
                         std::optional<std::string>& catalogFile) {
  if (const LogJson* p = member(json, "publication")) {
    std::error_code ec;
    if (!p->is_string() || !fs::is_directory(pathFromUtf8(p->get<std::string>()), ec)) {
      return "publication must name a folder";
    }
    publication = pathFromUtf8(p->get<std::string>());
  }
  if (const LogJson* f = member(json, "catalogFile")) {
    if (!f->is_string() || !plainFileName(f->get<std::string>())) {
      return "catalogFile must be a file name";
    }
    catalogFile = f->get<std::string>();
  }
  return std::nullopt;
}

Problem readOrder(const std::string& text, Operation& op, Order& o) {
  LogJson json;
  if (auto problem = controlObject(text,
                                   {"operation", "fault", "times", "delayMs", "status",
                                    "contentType", "schema", "publication", "catalogFile"},
                                   json)) {
    return problem;
  }
  const LogJson* operation = member(json, "operation");
  const auto named = operation != nullptr && operation->is_string()
                         ? operationNamed(operation->get<std::string>())
                         : std::nullopt;
  if (!named) return "operation must be check, ticket or download";
  op = *named;
  const LogJson* fault = member(json, "fault");
  const FaultKind* kind = nullptr;
  for (const FaultKind& f : faultKinds) {
    if (fault != nullptr && fault->is_string() && fault->get<std::string>() == f.name) kind = &f;
  }
  if (kind == nullptr) return "fault must be one of the faults listed in the server's source";
  const bool allowed[] = {kind->check, kind->ticket, kind->download};
  if (!allowed[static_cast<int>(op)]) {
    return std::string("fault ") + kind->name + " is not for " + nameOf(op);
  }
  o.fault = kind->name;
  if (const LogJson* t = member(json, "times")) {
    if (!t->is_number_unsigned() || t->get<std::uint64_t>() < 1 || t->get<std::uint64_t>() > 1000) {
      return "times must be an integer from 1 to 1000";
    }
    o.times = t->get<int>();
  }
  if (const LogJson* d = member(json, "delayMs")) {
    if (!d->is_number_unsigned()) return "delayMs must be a non-negative integer";
    o.delay = Millis(d->get<std::uint64_t>());
  }
  const LogJson* s = member(json, "status");
  if (o.fault == "status") {
    if (s == nullptr || !s->is_number_integer() || s->get<int>() < 100 || s->get<int>() > 599) {
      return "status must be an integer from 100 to 599";
    }
    o.status = s->get<int>();
  }
  const LogJson* c = member(json, "contentType");
  if (o.fault == "content-type") {
    if (c == nullptr || !(c->is_null() || c->is_string())) {
      return "contentType must be a string, or null for none";
    }
    if (c->is_string()) o.contentType = c->get<std::string>();
  }
  const LogJson* schema = member(json, "schema");
  if (o.fault == "schema") {
    if (schema == nullptr || !schema->is_number_integer()) return "schema must be an integer";
    o.schema = schema->get<std::int64_t>();
  }
  if (o.fault == "switch-catalog") {
    if (auto problem = readCatalogPlace(json, o.publication, o.catalogFile)) return problem;
    if (!o.publication && !o.catalogFile) return "switch-catalog needs publication or catalogFile";
  }
  return std::nullopt;
}

void badRequest(httplib::Response& res, const std::string& problem) {
  res.status = 400;
  res.set_content(problem + "\n", "text/plain");
}

void setupControl(httplib::Server& server, State& state) {
  server.Post("/order", [&state](const httplib::Request& req, httplib::Response& res) {
    Operation op{};
    Order o;
    if (auto problem = readOrder(req.body, op, o)) return badRequest(res, *problem);
    state.order(op, std::move(o));
    res.status = 204;
  });
  server.Post("/publish", [&state](const httplib::Request& req, httplib::Response& res) {
    LogJson json;
    if (auto problem = controlObject(req.body, {"path", "base64"}, json)) {
      return badRequest(res, *problem);
    }
    const LogJson* p = member(json, "path");
    const std::string path = p != nullptr && p->is_string() ? p->get<std::string>() : "";
    const std::size_t slash = path.find('/');
    if (slash == std::string::npos || !validFamily(path.substr(0, slash)) ||
        !plainFileName(path.substr(slash + 1))) {
      return badRequest(res, "path must be <family>/<file name>");
    }
    const LogJson* b = member(json, "base64");
    std::optional<std::string> bytes;
    if (b == nullptr || !(b->is_null() || b->is_string()) ||
        (b->is_string() && !(bytes = base64DecodeStrict(b->get<std::string>())))) {
      return badRequest(res, "base64 must be base64 text, or null for a missing file");
    }
    state.publish(path, std::move(bytes));
    res.status = 204;
  });
  server.Post("/config", [&state](const httplib::Request& req, httplib::Response& res) {
    LogJson json;
    std::optional<fs::path> publication;
    std::optional<std::string> catalogFile;
    if (auto problem =
            controlObject(req.body, {"publication", "catalogFile", "ticketSeconds"}, json)) {
      return badRequest(res, *problem);
    }
    if (auto problem = readCatalogPlace(json, publication, catalogFile)) {
      return badRequest(res, *problem);
    }
    std::optional<std::chrono::seconds> lifetime;
    if (const LogJson* t = member(json, "ticketSeconds")) {
      if (!t->is_number_unsigned()) return badRequest(res, "ticketSeconds must be an integer");
      lifetime = std::chrono::seconds(t->get<std::uint64_t>());
    }
    state.configure(publication, catalogFile, lifetime);
    res.status = 204;
  });
  server.Get("/requests", [&state](const httplib::Request&, httplib::Response& res) {
    res.set_content(state.requests(), "application/json");
  });
  server.Post("/reset", [&state](const httplib::Request&, httplib::Response& res) {
    state.reset();
    res.status = 204;
  });
}

// ---- start ----------------------------------------------------------------------------------

struct Options {
  std::string host = "127.0.0.1";
  std::string basePath = "/kelvra-firmware-api/v1";
  std::string channel, cert, key;
  Settings settings;
  int httpsPort = 0;
  int controlPort = 0;
};

std::optional<Options> parseOptions(int argc, char** argv) {
  Options o;
  std::string publication, ticketSeconds = "60";
  const std::map<std::string, std::string*> texts{{"--host", &o.host},
                                                  {"--base-path", &o.basePath},
                                                  {"--channel", &o.channel},
                                                  {"--cert", &o.cert},
                                                  {"--key", &o.key},
                                                  {"--publication", &publication},
                                                  {"--ticket-seconds", &ticketSeconds}};
  const std::map<std::string, int*> ports{{"--https-port", &o.httpsPort},
                                          {"--control-port", &o.controlPort}};
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "%s needs a value\n", name.c_str());
      return std::nullopt;
    }
    const std::string value = argv[++i];
    if (const auto t = texts.find(name); t != texts.end()) {
      *t->second = value;
    } else if (const auto p = ports.find(name); p != ports.end()) {
      const auto port = tools::parsePort(value);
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
  std::error_code ec;
  o.settings.publication = fs::absolute(pathFromUtf8(publication), ec);
  const bool folder = !publication.empty() && !ec && fs::is_directory(o.settings.publication, ec);
  unsigned seconds = 0;
  const auto [end, error] =
      std::from_chars(ticketSeconds.data(), ticketSeconds.data() + ticketSeconds.size(), seconds);
  const bool secondsOk = error == std::errc() && end == ticketSeconds.data() + ticketSeconds.size();
  if (!folder || !validChannel(o.channel) || o.cert.empty() || o.key.empty() || !secondsOk ||
      !o.basePath.starts_with('/') || o.basePath.ends_with('/')) {
    std::fprintf(stderr,
                 "usage: firmware_api_server --publication DIR --channel test|production"
                 " --cert FILE --key FILE [--base-path /PATH] [--https-port N]"
                 " [--control-port N] [--ticket-seconds N] [--host ADDRESS]\n");
    return std::nullopt;
  }
  o.settings.ticketLifetime = std::chrono::seconds(seconds);
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parseOptions(argc, argv);
  if (!options) return 2;
  const sigset_t stopSignals = tools::blockStopSignals();

  State state(options->settings);
  const Api api(state, options->channel);
  auto https = std::make_unique<httplib::SSLServer>(options->cert.c_str(), options->key.c_str());
  if (!https->is_valid()) {
    std::fprintf(stderr, "cannot use certificate %s with key %s\n", options->cert.c_str(),
                 options->key.c_str());
    return 1;
  }
  setupApi(*https, state, api, options->basePath);
  auto control = std::make_unique<httplib::Server>();
  setupControl(*control, state);

  std::vector<tools::Listener> listeners;
  listeners.push_back({"https", std::move(https), options->httpsPort});
  listeners.push_back({"control", std::move(control), options->controlPort});
  return tools::serveUntilStopped(listeners, options->host, workerCount, stopSignals,
                                  [&state] { state.shutdown(); });
}
