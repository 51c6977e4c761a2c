#include "app/offline_check.h"

#include "base/console.h"
#include "base/file_jobs.h"
#include "base/files.h"
#include "firmware/image.h"

namespace kelvra {

Result<std::string> checkCatalog(const Context& context, const HttpClients& network,
                                 const catalogSource& configured, const scanVolumes& scanner,
                                 std::size_t workers) {
  catalogSource source = configured;
  // The firmware API answers only for a device, so find the one connected first.
  if (std::holds_alternative<FirmwareApiService>(source)) {
    auto dev = singleDevice(scanner);
    if (!dev) return fail(dev.error());
    auto adapted = sourceForDevice(source, dev->pid);
    if (!adapted) return fail(adapted.error());
    source = std::move(*adapted);
  }
  auto loaded = loadCatalog(context, network, source);
  if (!loaded) return fail(loaded.error());
  const catalog& c = *loaded;
  const std::vector<release> none;
  const std::vector<release>& entries = c.releases ? *c.releases : none;
  // A local catalog's images are read and checked several at once. Downloads go one after
  // another, so that no image after a failing entry is requested from the server.
  const bool localImages = std::holds_alternative<LocalCatalogFile>(source);
  FileJobs jobs;
  jobs.count = entries.size();
  jobs.read = [&](std::size_t index, FileBuffer& buffer) -> Status {
    const release& entry = entries[index];
    const auto pidError = [&entry](Error cause) {
      return prefixed("PID " + entry.pid + ": ", std::move(cause));
    };
    auto image = loadBIN(context, network, source, entry, buffer);
    if (!image) return fail(pidError(image.error()));
    if (auto valid = checkImage(entry, *image); !valid) return fail(pidError(valid.error()));
    return {};
  };
  if (auto checked = runFileJobs(context, localImages ? workers : 1, jobs); !checked) {
    return fail(checked.error());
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
