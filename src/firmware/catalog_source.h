// Where a device's catalog and images come from: a local catalog file, a signed catalog at an
// HTTPS address, or the firmware API; and the bounded reads that fetch them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/files.h"
#include "base/http.h"
#include "firmware/signed_catalog.h"

namespace kelvra {

extern const ErrorIdentity
    errTooManyDownloads;  // "Слишком много загрузок. Повторите попытку позже"

// Reads a local file (a location without "://"), or GETs an acceptable HTTPS address through
// `client` with `basicAuth` (user name and password) if given, with at most `limit` bytes.
[[nodiscard]] Result<std::string> readLocation(
    const Context& context, const HttpClient& client, std::string_view location, std::size_t limit,
    std::optional<std::pair<std::string, std::string>> basicAuth = std::nullopt);

struct catalogSource {
  bool api = false;       // catalog and images from the firmware API
  std::string pid;        // API only: the device asked about, upper case (sourceForDevice)
  std::string family;     // a family id; empty for a direct HTTPS source means "gateways"
  std::string address;    // a local path, or (with "://") an HTTPS address
  std::string channel;    // "test" or "production" for HTTPS and API sources
  std::string publicKey;  // 32 bytes for HTTPS and API sources
  std::string username;   // basic authentication of a direct HTTPS source; empty for none
  std::string password;

  // readLocation with this source's basic authentication, when it has a user name.
  [[nodiscard]] Result<std::string> read(const Context& context, const HttpClient& client,
                                         std::string_view location, std::size_t limit) const;
};

[[nodiscard]] inline bool isAddress(std::string_view location) {
  return location.find("://") != std::string_view::npos;
}

[[nodiscard]] Result<catalog> loadCatalog(const Context& context, const HttpClients& network,
                                          const catalogSource& source);
// The source as it serves the device with this PID: the firmware API is asked for the PID's family.
[[nodiscard]] Result<catalogSource> sourceForDevice(const catalogSource& source,
                                                    std::string_view devicePid);
// The entry's image, read into `buffer` (one buffer serves image after image): the bytes, valid
// until the buffer's next use.
[[nodiscard]] Result<std::string_view> loadBIN(const Context& context, const HttpClients& network,
                                               const catalogSource& source, const release& entry,
                                               FileBuffer& buffer);

}  // namespace kelvra
