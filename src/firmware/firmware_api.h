// The client of the firmware API service: "check" gives the signed catalog for one device,
// "ticket" a short-lived permission to download one image, "download" the image itself.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json_read.h"
#include "firmware/catalog_source.h"

namespace kelvra {

extern const ErrorIdentity errFirmwareNotPublished;  // "firmware identity not published"
extern const ErrorIdentity errCatalogChanged;  // "Каталог изменился. Нажмите «Проверить» ..."

inline constexpr std::size_t apiCatalogLimit = 266240;
inline constexpr std::size_t apiTicketLimit = 4096;

// POSTs the body (a JSON object of string values, written with keys in ascending order) to
// the source's base address + "/" + operation; the answer's body, or the first failure.
// The "download" operation goes through network.downloads, the others through network.calls.
[[nodiscard]] Result<std::string> firmwareAPIPost(
    const Context& context, const HttpClients& network, const FirmwareApiService& source,
    std::string_view operation, const std::map<std::string, std::string>& body, std::size_t limit);

// The media type of a Content-Type value: before any parameter, trimmed, lower case; and
// whether it has the form type/subtype without separators or spaces.
[[nodiscard]] std::string mediaType(std::string_view contentType);
[[nodiscard]] bool validMediaType(std::string_view type);

// The signed envelope ({"payload", "signature"}) carried in a "check" answer of schema 1, to
// be verified as any catalog is.
[[nodiscard]] Result<std::string> checkAnswerEnvelope(std::string_view answer);

// The ticket of a "ticket" answer of schema 1: 64 hex digits, with an expiry time given.
[[nodiscard]] Result<std::string> ticketFromAnswer(std::string_view answer);

// {"family": ..., "pid": ...} of the source.
[[nodiscard]] std::map<std::string, std::string> apiIdentity(const FirmwareApiService& source);

[[nodiscard]] Result<catalog> loadAPICatalog(const Context& context, const HttpClients& network,
                                             const FirmwareApiService& source);
[[nodiscard]] Result<std::string> loadAPIBIN(const Context& context, const HttpClients& network,
                                             const FirmwareApiService& source,
                                             const release& entry);

}  // namespace kelvra
