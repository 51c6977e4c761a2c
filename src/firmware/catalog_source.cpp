/*
 * Turns a configured source into a catalog of releases, then into the bytes of one image,
 * branching on the alternative the variant holds. sourceForDevice comes first: it returns a copy
 * fitted to one PID, without which the API service cannot be asked. loadCatalog then yields the
 * releases, and loadBIN takes one of them with the same source and fills the caller's buffer.
 * Signed addresses are read through readLocation, while API and kit sources go to their own
 * loaders.
 */
#include "firmware/catalog_source.h"

#include <algorithm>
#include <set>

#include "base/crypto.h"
#include "base/files.h"
#include "base/read.h"
#include "base/text.h"
#include "base/url.h"
#include "firmware/firmware_api.h"
#include "firmware/kit.h"
#include "model/patterns.h"
#include "model/pid.h"

namespace kelvra {

const ErrorIdentity errTooManyDownloads{"Слишком много загрузок. Повторите попытку позже"};

namespace {

std::string upper(std::string_view s) { return asciiUpper(s); }

// The family whose catalog serves a device with this PID.
Result<std::string> familyOfDevice(std::uint32_t pid) {
  if (gatewayPID(pid)) return std::string(familyGateways);
  if (arcPID(pid)) return std::string(familyArc);
  // A PID of neither family fails instead of falling back to the gateways' catalog.
  return fail("Неизвестное семейство прибора");
}

}  // namespace

Result<std::string> readLocation(const Context& context, const HttpClient& client,
                                 std::string_view location, std::size_t limit,
                                 std::optional<std::pair<std::string, std::string>> basicAuth) {
  if (!isAddress(location)) return readSmallFile(pathFromUtf8(location), limit);
  auto url = parseUrl(location);
  if (!url || url->scheme != "https" || url->host.empty() || url->hasUserInfo || url->hasQuery ||
      url->hasFragment) {
    return fail("Укажите HTTPS-адрес каталога или путь к локальному файлу");
  }
  HttpRequest request;
  request.url = url->toString();
  request.basicAuth = std::move(basicAuth);
  auto response = client.send(context, request, limit);
  if (!response) return fail(response.error());
  if (response->status == 200) {
    // Holds the bound whatever the client returned: a body of exactly `limit` bytes passes, one
    // byte more fails.
    if (response->body.size() > limit) return fail(errFileTooLarge);
    return std::move(response->body);
  }
  if (response->status == 429) return fail(errTooManyDownloads);
  return fail("Сервер вернул HTTP " + std::to_string(response->status));
}

Result<std::string> SignedCatalogAddress::read(const Context& context, const HttpClient& client,
                                               std::string_view location, std::size_t limit) const {
  // The user name alone decides: a password without one is not sent.
  if (username.empty()) return readLocation(context, client, location, limit);
  return readLocation(context, client, location, limit, std::pair(username, password));
}

Result<catalog> loadCatalog(const Context& context, const HttpClients& network,
                            const catalogSource& source) {
  if (const auto* api = std::get_if<FirmwareApiService>(&source)) {
    return loadAPICatalog(context, network, *api);
  }
  if (const auto* kit = std::get_if<KitFolder>(&source)) return loadKitCatalog(*kit, nowUtc());
  if (const auto* https = std::get_if<SignedCatalogAddress>(&source)) {
    // Tested before any request. A source fresh from directSource has an empty key, so it stops
    // here.
    if (https->publicKey.size() != ed25519PublicKeySize || !validChannel(https->channel)) {
      return fail(std::string(textNoCatalogKey));
    }
    auto bytes = https->read(context, network.calls, https->address, signedCatalogLimit);
    if (!bytes) return fail(bytes.error());
    const std::string family = https->family.empty() ? std::string(familyGateways) : https->family;
    auto verified = verifyCatalog(*bytes, https->publicKey, family, https->channel, nowUtc());
    if (!verified) return fail(verified.error());
    return catalog{2, std::move(verified->releases)};
  }
  auto bytes =
      readSmallFile(pathFromUtf8(std::get<LocalCatalogFile>(source).path), signedCatalogLimit);
  if (!bytes) return fail(bytes.error());
  catalog local;
  if (auto decoded = decodeJSON(*bytes, local); !decoded) {
    return fail(wrap("Некорректный JSON каталога", decoded.error()));
  }
  // A missing list is refused, but one that is present and empty passes and gives an empty
  // catalog.
  if (local.schema != 1 || !local.releases) return fail("Неподдерживаемый формат каталога");
  std::set<std::string> seen;
  for (std::size_t i = 0; i < local.releases->size(); ++i) {
    release& entry = (*local.releases)[i];
    // Must precede the checks and the `seen` set: entries for "a1b2" and "A1B2" then count as one
    // PID, and the second is refused.
    entry.pid = upper(entry.pid);
    if (!(validGatewayRelease(entry) || validArcRelease(entry)) || !validBINName(entry.file)) {
      return fail("Некорректная запись каталога № " + std::to_string(i + 1));
    }
    if (!seen.insert(entry.pid).second)
      return fail("В каталоге несколько версий для PID " + entry.pid);
  }
  return local;
}

catalogSource directSource(std::string location) {
  if (!isAddress(location)) return LocalCatalogFile{std::move(location)};
  SignedCatalogAddress https;
  https.address = std::move(location);
  return https;
}

Result<catalogSource> sourceForDevice(const catalogSource& source, std::string_view devicePid) {
  const std::uint32_t pid = pidValue(devicePid);
  if (const auto* api = std::get_if<FirmwareApiService>(&source)) {
    // The text is checked before it goes into requests, and stored in upper case because the API
    // loaders compare it with entry.pid exactly.
    if (!matches(patterns().hex4Pattern, devicePid)) return fail("Некорректный PID прибора");
    FirmwareApiService adapted = *api;
    adapted.pid = upper(devicePid);
    auto family = familyOfDevice(pid);
    if (!family) return fail(family.error());
    adapted.family = std::move(*family);
    return adapted;
  }
  if (const auto* kit = std::get_if<KitFolder>(&source)) {
    KitFolder adapted = *kit;
    auto family = familyOfDevice(pid);
    if (!family) return fail(family.error());
    adapted.family = std::move(*family);
    return adapted;
  }
  const auto* https = std::get_if<SignedCatalogAddress>(&source);
  // Local files, and signed addresses for a PID that is not ARC, go back unchanged even if the PID
  // belongs to no known family; only the API and kit branches refuse that.
  if (!arcPID(pid) || https == nullptr) return source;
  SignedCatalogAddress adapted = *https;
  auto url = parseUrl(adapted.address);
  if (!url) return fail(url.error());
  // Splits at each slash and keeps empty pieces: "/fw/gateways/catalog.json" gives "", "fw",
  // "gateways", "catalog.json". The empty first piece restores the leading slash on joining.
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = url->path.find('/', start);
    pieces.push_back(
        url->path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // The ARC address is derived by renaming the folder that directly holds the catalog, so that
  // folder must be the gateways' one.
  if (pieces.size() < 2 || pieces[pieces.size() - 2] != familyGateways) {
    return fail("Адрес каталога Orvell-ARC-M не настроен");
  }
  pieces[pieces.size() - 2] = std::string(familyArc);
  std::string path;
  for (std::size_t i = 0; i < pieces.size(); ++i) path += (i == 0 ? "" : "/") + pieces[i];
  url->path = path;
  adapted.address = url->toString();
  // The family has to move with the address, since loadCatalog verifies against it and would read
  // an empty one as gateways.
  adapted.family = std::string(familyArc);
  return adapted;
}

Result<std::string_view> loadBIN(const Context& context, const HttpClients& network,
                                 const catalogSource& source, const release& entry,
                                 FileBuffer& buffer) {
  const std::uint32_t size = imageSizeForPID(pidValue(entry.pid));
  // The size follows from the PID and must agree with the catalog's own figure; 0 means no known
  // format. It then bounds the local and HTTPS reads below.
  if (size == 0 || static_cast<std::int64_t>(size) != entry.size)
    return fail("Неизвестный формат прошивки");
  // The name is about to be joined to a folder or URL, so it is checked here whatever source the
  // entry came from.
  if (!validBINName(entry.file)) return fail("Некорректное имя BIN в каталоге");
  if (const auto* local = std::get_if<LocalCatalogFile>(&source)) {
    const auto dir = pathFromUtf8(local->path).parent_path();
    return readSmallFileInto(dir / pathFromUtf8(entry.file), size, buffer);
  }
  if (const auto* kit = std::get_if<KitFolder>(&source)) return loadKitBIN(*kit, entry, buffer);
  Result<std::string> downloaded;
  if (const auto* api = std::get_if<FirmwareApiService>(&source)) {
    downloaded = loadAPIBIN(context, network, *api, entry);
  } else {
    const auto& https = std::get<SignedCatalogAddress>(source);
    auto url = parseUrl(https.address);
    if (!url) return fail(url.error());
    downloaded = https.read(context, network.calls, resolveFile(*url, entry.file).toString(), size);
  }
  if (!downloaded) return fail(downloaded.error());
  // One copy of a downloaded image, small beside the download, keeps one answer for all sources.
  if (auto room = buffer.reserve(downloaded->size()); !room) return fail(room.error());
  // `downloaded` dies on return, so the view must point into the caller's buffer, which needs its
  // room reserved before this copy.
  std::copy(downloaded->begin(), downloaded->end(), buffer.data());
  return std::string_view(buffer.data(), downloaded->size());
}

}  // namespace kelvra
