// -check-catalog: every image of a catalog fetched and checked, without flashing anything.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "device/discovery.h"
#include "firmware/catalog_source.h"

namespace kelvra {

// The catalog as one JSON line when every entry's image passes; the first failure otherwise.
[[nodiscard]] Result<std::string> checkCatalog(const Context& context, const HttpClients& network,
                                               const catalogSource& source,
                                               const scanVolumes& scanner);

// checkCatalog with the shared HTTP clients and the machine's volumes, writing the line to
// standard output.
[[nodiscard]] Status checkCatalogFiles(const catalogSource& source);

}  // namespace kelvra
