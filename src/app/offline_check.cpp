#include "app/offline_check.h"

#include "base/console.h"
#include "base/files.h"
#include "firmware/image.h"

namespace kelvra {

Result<std::string> checkCatalog(const Context& context, const HttpClients& network,
                                 const catalogSource& configured, const scanVolumes& scanner) {
  catalogSource source = configured;
  // The firmware API answers only for a device, so find the one connected first.
  if (std::holds_alternative<FirmwareApiService>(source)) {
    auto dev = singleGateway(scanner);
    if (!dev) return fail(dev.error());
    auto adapted = sourceForDevice(source, dev->pid);
    if (!adapted) return fail(adapted.error());
    source = std::move(*adapted);
  }
  auto loaded = loadCatalog(context, network, source);
  if (!loaded) return fail(loaded.error());
  const catalog& c = *loaded;
  FileBuffer buffer;  // one for every image
  for (const release& entry : c.releases.value_or(std::vector<release>{})) {
    const auto pidError = [&entry](Error cause) {
      return prefixed("PID " + entry.pid + ": ", std::move(cause));
    };
    auto image = loadBIN(context, network, source, entry, buffer);
    if (!image) return fail(pidError(image.error()));
    if (auto valid = checkImage(entry, *image); !valid) return fail(pidError(valid.error()));
  }
  return catalogJSON(c) + "\n";
}

Status checkCatalogFiles(const catalogSource& source) {
  const Context context;
  auto line = checkCatalog(context, sharedHttpClients(), source, listVolumes);
  if (!line) return fail(line.error());
  return writeStdout(*line);
}

}  // namespace kelvra
