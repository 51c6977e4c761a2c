/*
 * Decides whether a newer executable is on offer and fetches it into memory. applicationUpdate
 * reads and verifies the manifest, then picks an entry by version and architecture;
 * downloadApplication takes such an entry and resolves its file name against the same manifest
 * address. No state is kept here between the two calls. The bytes are returned only after size,
 * digest and PE machine have matched.
 */
#include "selfupdate/app_update.h"

#include "base/crypto.h"
#include "base/pe_header.h"
#include "base/time.h"
#include "base/url.h"

namespace kelvra {

const ErrorIdentity errNoUpdateForThisBuild{"Обновление для этой версии Windows недоступно"};
const ErrorIdentity errUpdateDamaged{"Файл обновления программы повреждён"};
const ErrorIdentity errUpdateNotExe{"Некорректный EXE обновления"};
const ErrorIdentity errUpdateOtherMachine{"EXE предназначен для другой системы"};

std::string_view runningArchitecture() {
#if defined(__x86_64__) || defined(_M_X64)
  return archAmd64;
#elif defined(__i386__) || defined(_M_IX86)
  return archI386;
#else
  return {};
#endif
}

ApplicationUpdate applicationUpdate(const Context& context, const HttpClient& client,
                                    const ApplicationSource& source, std::string_view installed,
                                    std::string_view arch) {
  ApplicationUpdate found;
  auto bytes = readLocation(context, client, source.address, softwareManifestLimit);
  if (!bytes) {
    found.status = fail(bytes.error());
    return found;
  }
  auto manifest = verifySoftwareManifest(*bytes, source, nowUtc());
  if (!manifest) {
    found.status = fail(manifest.error());
    return found;
  }
  found.latest = manifest->version;
  // An equal or older version ends here with no release and a status that is not an error, so
  // callers must test both fields; latest is already set.
  if (compareApplicationVersions(manifest->version, installed) <= 0) return found;
  for (const softwareRelease& entry : *manifest->releases) {
    if (entry.arch == arch) {
      found.release = entry;
      return found;
    }
  }
  found.status = fail(errNoUpdateForThisBuild);
  return found;
}

Result<std::string> downloadApplication(const Context& context, const HttpClient& client,
                                        const ApplicationSource& source,
                                        const softwareRelease& entry) {
  auto manifestUrl = parseUrl(source.address);
  if (!manifestUrl) return fail(manifestUrl.error());
  const std::string address = resolveFile(*manifestUrl, entry.file).toString();
  auto bytes = readLocation(context, client, address, static_cast<std::size_t>(entry.size));
  if (!bytes) return fail(bytes.error());
  // The read is given entry.size as its limit, so this comparison is what catches a shorter body;
  // the digest is computed only when the lengths agree.
  if (static_cast<std::int64_t>(bytes->size()) != entry.size || sha256Hex(*bytes) != entry.sha256) {
    return fail(errUpdateDamaged);
  }
  auto header = readPEHeader(*bytes);
  if (!header) return fail(errUpdateNotExe);
  if (header->machine != requiredMachine(entry.arch)) return fail(errUpdateOtherMachine);
  return std::move(*bytes);
}

}  // namespace kelvra
