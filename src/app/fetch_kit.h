// -fetch-kit: where there is internet, the signed catalog and the image the check would offer
// for every connected device (or one named identity) fetched and verified, and written as a
// kit folder that -catalog reads where there is none.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/http.h"
#include "device/discovery.h"
#include "firmware/catalog_source.h"
#include "publish/kit.h"

namespace kelvra {

struct KitRequest {
  std::string family;  // with pid: this identity instead of the connected devices
  std::string pid;
};

// The kit's families, fetched and verified, in the order their devices were found.
[[nodiscard]] Result<std::vector<KitFamily>> fetchKitFamilies(const Context& context,
                                                              const HttpClients& network,
                                                              const catalogSource& source,
                                                              const scanVolumes& scanner,
                                                              const KitRequest& request);

// What the kit holds and until when, for a person: a few lines ending with a line feed.
[[nodiscard]] std::string kitSummaryText(const std::filesystem::path& out,
                                         const std::vector<KitFamily>& families);

// The whole command with the shared HTTP clients and the machine's volumes: the kit written to
// `out`, then its summary on standard output (kit.json's line with `json`).
[[nodiscard]] Status runFetchKit(const catalogSource& source, const KitRequest& request,
                                 const std::filesystem::path& out, bool json);

}  // namespace kelvra
