/*
 * Asks the firmware API service for one device's release and downloads its image, each request
 * being a POST made by firmwareAPIPost. loadAPICatalog sends "check", rewraps the answer and has
 * it verified before using an entry. loadAPIBIN trades the chosen entry for a ticket and the
 * ticket for the image, and fetches the catalog both before and after, so an entry that changed
 * meanwhile fails the download. The source must already name the PID and family, as
 * sourceForDevice sets them.
 */
#include "firmware/firmware_api.h"

#include "base/crypto.h"
#include "base/json_write.h"
#include "base/read.h"
#include "base/text.h"
#include "base/time.h"
#include "base/url.h"
#include "model/patterns.h"

namespace kelvra {

// Stands for a 404. loadAPICatalog turns it into an empty catalog, so after "check" it means no
// firmware, not a failure; loadAPIBIN passes it on as an error for a ticket or download.
const ErrorIdentity errFirmwareNotPublished{"firmware identity not published"};
const ErrorIdentity errCatalogChanged{
    "Каталог изменился. Нажмите «Проверить» и повторите обновление"};

namespace {

constexpr std::string_view textBadCheckAnswer = "Некорректные сведения о прошивке";
constexpr std::string_view textBadTicket = "Некорректное разрешение на загрузку";

struct apiCatalogResponse {
  std::int64_t schema = 0;
  catalogEnvelope catalog;
};

struct apiTicketResponse {
  std::int64_t schema = 0;
  std::string ticket;
  std::optional<Rfc3339Time> expiresAt;
};

Status readJson(const Json& value, const std::string& path, apiCatalogResponse& r) {
  return readObject(
      value, path,
      {field("schema", r.schema), {"catalog", [&r](const Json& v, const std::string& p) {
                                     // Qualified because the readJson overloads in this unnamed
                                     // namespace hide the one in kelvra from ordinary unqualified
                                     // lookup.
                                     return kelvra::readJson(v, p, r.catalog);
                                   }}});
}

Status readJson(const Json& value, const std::string& path, apiTicketResponse& r) {
  return readObject(value, path,
                    {field("schema", r.schema),
                     field("ticket", r.ticket),
                     field("expires_at", r.expiresAt)});
}

// The first instant of year 1 counts as no date, so ticketFromAnswer refuses it like a missing
// expiry.
bool isZero(const Rfc3339Time& t) {
  const auto zero = parseRfc3339("0001-01-01T00:00:00Z");
  return zero && t.seconds == zero->seconds && t.nanos == 0;
}

// Exactly one entry, equal to the chosen one in every field.
Status sameSingleEntry(const catalog& c, const release& entry) {
  // The order matters: front() is read only once the list is known to exist and hold one entry. A
  // withdrawn release, which arrives as an empty list, fails here too.
  if (!c.releases || c.releases->size() != 1 || c.releases->front() != entry) {
    return fail(errCatalogChanged);
  }
  return {};
}

}  // namespace

// "Application/JSON; charset=utf-8" becomes "application/json". Without a ";" find returns npos
// and substr keeps the whole text.
std::string mediaType(std::string_view contentType) {
  return asciiLower(trimSpace(contentType.substr(0, contentType.find(';'))));
}

// Text is needed on both sides of the first slash: "application/" has it at 11 and a size of 12,
// and 12 < 12 fails.
bool validMediaType(std::string_view type) {
  const std::size_t slash = type.find('/');
  return slash != std::string_view::npos && slash > 0 && slash + 1 < type.size() &&
         type.find_first_of(" \t\"(),:<>?@[\\]{}=", 0) == std::string_view::npos;
}

// Unpacks the service's answer and writes its payload and signature back as a bare envelope, the
// form loadAPICatalog hands to verifyCatalog. The signature is not checked here.
Result<std::string> checkAnswerEnvelope(std::string_view answer) {
  apiCatalogResponse response;
  if (auto decoded = decodeJSON(answer, response); !decoded) {
    return fail(summarised(std::string(textBadCheckAnswer), decoded.error()));
  }
  if (response.schema != 1) return fail(std::string(textBadCheckAnswer));
  JsonWriter envelope;
  envelope.beginObject();
  envelope.key("payload").value(response.catalog.payload);
  envelope.key("signature").value(response.catalog.signature);
  envelope.endObject();
  return envelope.text();
}

Result<std::string> ticketFromAnswer(std::string_view answer) {
  apiTicketResponse ticket;
  if (auto decoded = decodeJSON(answer, ticket); !decoded) {
    return fail(summarised(std::string(textBadTicket), decoded.error()));
  }
  // The expiry must be present but is not compared with the clock; an expired ticket shows up as
  // the server's 410.
  if (ticket.schema != 1 || !matches(patterns().hex64Pattern, ticket.ticket) || !ticket.expiresAt ||
      isZero(*ticket.expiresAt)) {
    return fail(std::string(textBadTicket));
  }
  return std::move(ticket.ticket);
}

std::map<std::string, std::string> apiIdentity(const FirmwareApiService& source) {
  return {{"family", source.family}, {"pid", source.pid}};
}

Result<std::string> firmwareAPIPost(const Context& context, const HttpClients& network,
                                    const FirmwareApiService& source, std::string_view operation,
                                    const std::map<std::string, std::string>& body,
                                    std::size_t limit) {
  auto url = parseUrl(source.baseAddress);
  if (!url || url->scheme != "https" || url->host.empty() || url->hasUserInfo || url->hasQuery ||
      url->hasFragment || !source.username.empty() || !source.password.empty()) {
    return fail("Укажите публичный HTTPS-адрес API без учётных данных");
  }
  // The name becomes part of the path and selects the client and the accepted type, so only these
  // three pass.
  if (operation != "check" && operation != "ticket" && operation != "download") {
    return fail("Неизвестная операция API");
  }
  const bool download = operation == "download";
  JsonWriter json;
  json.beginObject();
  for (const auto& [key, value] : body) json.key(key).value(value);  // std::map: ascending keys
  json.endObject();

  HttpRequest request;
  request.method = "POST";
  while (url->path.ends_with('/')) url->path.pop_back();
  // Trailing slashes are gone by now, so base paths "/api" and "/api/" both give "/api/check".
  url->path += "/" + std::string(operation);
  request.url = url->toString();
  const char* accepted = download ? "application/octet-stream" : "application/json";
  request.headers = {
      {"Content-Type", "application/json"}, {"Cache-Control", "no-store"}, {"Accept", accepted}};
  request.body = json.text();
  auto response = (download ? network.downloads : network.calls).send(context, request, limit);
  if (!response) return fail(response.error());
  switch (response->status) {
    case 200:
      break;
    case 404:
      return fail(errFirmwareNotPublished);
    case 409:
      return fail(errCatalogChanged);
    case 410:
      return fail("Разрешение на загрузку истекло. Повторите обновление");
    case 429:
      return fail(errTooManyDownloads);
    default:
      return fail("Не удалось обратиться к серверу обновлений. Повторите попытку позже");
  }
  const auto contentType = response->header("Content-Type");
  // Even a 200 is refused if its type differs from the one asked for, such as an HTML page in
  // place of JSON.
  if (!contentType || !validMediaType(mediaType(*contentType)) ||
      mediaType(*contentType) != accepted) {
    return fail("Некорректный ответ сервера обновлений");
  }
  if (response->body.size() > limit) return fail(errFileTooLarge);
  return std::move(response->body);
}

Result<catalog> loadAPICatalog(const Context& context, const HttpClients& network,
                               const FirmwareApiService& source) {
  if (!matches(patterns().hex4Pattern, source.pid) ||
      (source.family != familyGateways && source.family != familyArc) ||
      source.publicKey.size() != ed25519PublicKeySize || !validChannel(source.channel)) {
    return fail("Для запроса прошивки выберите подключённый прибор");
  }
  auto answer = firmwareAPIPost(context, network, source, "check", apiIdentity(source), apiCatalogLimit);
  if (!answer) {
    if (is(answer.error(), errFirmwareNotPublished)) return catalog{2, std::vector<release>{}};
    return fail(answer.error());
  }
  auto envelope = checkAnswerEnvelope(*answer);
  if (!envelope) return fail(envelope.error());
  auto verified =
      verifyCatalog(*envelope, source.publicKey, source.family, source.channel, nowUtc());
  if (!verified) return fail(verified.error());
  std::vector<release> entries;
  for (release& entry : *verified->releases) {
    // A verified catalog may list other devices. The match is exact, hence the upper-case PID in
    // the source.
    if (entry.pid == source.pid) entries.push_back(std::move(entry));
  }
  return catalog{2, std::move(entries)};
}

Result<std::string> loadAPIBIN(const Context& context, const HttpClients& network,
                               const FirmwareApiService& source, const release& entry) {
  if (entry.pid != source.pid) return fail(errCatalogChanged);
  auto before = loadAPICatalog(context, network, source);
  if (!before) return fail(before.error());
  if (auto same = sameSingleEntry(*before, entry); !same) return fail(same.error());

  std::map<std::string, std::string> ticketBody = apiIdentity(source);
  ticketBody["sha256"] = entry.sha256;
  auto answer = firmwareAPIPost(context, network, source, "ticket", ticketBody, apiTicketLimit);
  if (!answer) return fail(answer.error());
  auto ticket = ticketFromAnswer(*answer);
  if (!ticket) return fail(ticket.error());
  // A negative size would wrap to a huge limit when made unsigned; as 0 it admits no bytes.
  const auto size = static_cast<std::size_t>(entry.size < 0 ? 0 : entry.size);
  auto image = firmwareAPIPost(context, network, source, "download", {{"ticket", *ticket}}, size);
  if (!image) return fail(image.error());
  // The limit only caps the download, so a shorter body is caught by the size test and altered
  // bytes by the hash.
  if (image->size() != size || sha256Hex(*image) != entry.sha256) {
    return fail("Загруженный BIN не прошёл проверку целостности");
  }
  // Asked again because the release may have been replaced or withdrawn during the download; the
  // image is then dropped with errCatalogChanged, though its hash was right.
  auto after = loadAPICatalog(context, network, source);
  if (!after) return fail(after.error());
  if (auto same = sameSingleEntry(*after, entry); !same) return fail(same.error());
  return image;
}

}  // namespace kelvra
