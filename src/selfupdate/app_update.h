// Whether a newer build of the program is published, and fetching it: the manifest read from
// its source and verified, the entry for this build's architecture, and the executable checked
// in memory (length, SHA-256, PE machine) before anything touches the disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/http.h"
#include "firmware/catalog_source.h"
#include "selfupdate/manifest.h"

namespace kelvra {

extern const ErrorIdentity errNoUpdateForThisBuild;  // "Обновление для этой версии Windows недоступно"
extern const ErrorIdentity errUpdateDamaged;         // "Файл обновления программы повреждён"
extern const ErrorIdentity errUpdateNotExe;          // "Некорректный EXE обновления"
extern const ErrorIdentity errUpdateOtherMachine;    // "EXE предназначен для другой системы"

// This build's architecture as the manifest names it: "386" or "amd64" by the processor the
// code is compiled for (the Linux build reports the executable of its own processor's kind),
// empty for any other.
[[nodiscard]] std::string_view runningArchitecture();

struct ApplicationUpdate {
  std::optional<softwareRelease> release;  // a newer executable for the architecture
  std::string latest;                      // the manifest's version; empty when none was read
  Status status;  // an error: the manifest could not be had, or nothing newer fits this build
};

// Reads and verifies the manifest through `client` and compares its version with `installed`.
[[nodiscard]] ApplicationUpdate applicationUpdate(const Context& context, const HttpClient& client,
                                                  const ApplicationSource& source,
                                                  std::string_view installed,
                                                  std::string_view arch);

// The entry's executable from the manifest's folder, through `client` (the long download
// limit), at most its announced size.
[[nodiscard]] Result<std::string> downloadApplication(const Context& context,
                                                      const HttpClient& client,
                                                      const ApplicationSource& source,
                                                      const softwareRelease& entry);

}  // namespace kelvra
