// Where a device's catalog and images come from: a local catalog file, a signed catalog at an
// HTTPS address, or the firmware API service; and the bounded reads that fetch them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/context.h"
#include "base/error.h"
#include "base/files.h"
#include "base/http.h"
#include "firmware/signed_catalog.h"

namespace kelvra {

extern const ErrorIdentity
    errTooManyDownloads;  // "Слишком много загрузок. Повторите попытку позже"

// A signed source without the key or channel its catalogs must be verified with.
inline constexpr std::string_view textNoCatalogKey =
    "Укажите открытый ключ и канал каталога в updater.json";

// Reads a local file (a location without "://"), or GETs an acceptable HTTPS address through
// `client` with `basicAuth` (user name and password) if given, with at most `limit` bytes.
[[nodiscard]] Result<std::string> readLocation(
    const Context& context, const HttpClient& client, std::string_view location, std::size_t limit,
    std::optional<std::pair<std::string, std::string>> basicAuth = std::nullopt);

// An unsigned catalog file on disk; the images lie beside it.
struct LocalCatalogFile {
  std::string path;
};

// A signed catalog at an HTTPS address; the images lie beside it on the same server.
struct SignedCatalogAddress {
  std::string address;
  std::string family;     // the family it must be signed for; empty means "gateways"
  std::string channel;    // "test" or "production"
  std::string publicKey;  // 32 bytes
  std::string username;   // basic authentication; empty for none
  std::string password;

  // readLocation with this address's basic authentication, when it has a user name.
  [[nodiscard]] Result<std::string> read(const Context& context, const HttpClient& client,
                                         std::string_view location, std::size_t limit) const;
};

// The firmware API service, which answers for one device at a time.
struct FirmwareApiService {
  std::string baseAddress;
  std::string channel;    // "test" or "production"
  std::string publicKey;  // 32 bytes
  // The device asked about, set by sourceForDevice: its PID in upper case and its family.
  std::string pid;
  std::string family;
  // The service takes no client credentials: a source that names any is refused unsent.
  std::string username;
  std::string password;
};

// A kit written by -fetch-kit (or a publication folder): signed catalogs as their sources gave
// them, each beside the images fetched for it, read where there is no network.
struct KitFolder {
  std::map<std::string, std::string> catalogs;  // family id -> path of its signed catalog
  std::string family;     // the family asked about, set by sourceForDevice; empty: see kitFamily
  std::string channel;    // "test" or "production"
  std::string publicKey;  // 32 bytes
};

// Passed and copied by value: adapting a source to a device gives a new one.
using catalogSource =
    std::variant<LocalCatalogFile, SignedCatalogAddress, FirmwareApiService, KitFolder>;

[[nodiscard]] inline bool isAddress(std::string_view location) {
  return location.find("://") != std::string_view::npos;
}
// A catalog named by its location alone: with "://" a signed catalog address (whose key and
// channel are still to be given), otherwise a local file.
[[nodiscard]] catalogSource directSource(std::string location);

[[nodiscard]] Result<catalog> loadCatalog(const Context& context, const HttpClients& network,
                                          const catalogSource& source);
// The source as it serves the device with this PID: the firmware API service names the device
// and its family; for an ARC device a signed catalog address moves from the gateways' folder to
// the ARC devices'. Any other source is returned as it is.
[[nodiscard]] Result<catalogSource> sourceForDevice(const catalogSource& source,
                                                    std::string_view devicePid);
// The entry's image, read into `buffer` (one buffer serves image after image): the bytes, valid
// until the buffer's next use.
[[nodiscard]] Result<std::string_view> loadBIN(const Context& context, const HttpClients& network,
                                               const catalogSource& source, const release& entry,
                                               FileBuffer& buffer);

}  // namespace kelvra
