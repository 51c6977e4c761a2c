// -check-catalog: every image of a catalog fetched and checked, without flashing anything.
#pragma once

#include <cstddef>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/file_jobs.h"
#include "device/discovery.h"
#include "firmware/catalog_source.h"

namespace kelvra {

// The catalog as one JSON line when every entry's image passes; the first failure in catalog
// order otherwise. A local catalog's images are checked on `workers` threads.
[[nodiscard]] Result<std::string> checkCatalog(const Context& context, const HttpClients& network,
                                               const catalogSource& source,
                                               const scanVolumes& scanner,
                                               std::size_t workers = fileWorkers());

// checkCatalog with the shared HTTP clients and the machine's volumes, writing the line to
// standard output.
[[nodiscard]] Status checkCatalogFiles(const catalogSource& source);

}  // namespace kelvra
