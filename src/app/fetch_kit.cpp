/*
 * Turns a firmware source and a list of PIDs into the verified contents of a kit folder. For each
 * PID, one after another, the source is narrowed to that device, its signed catalog is fetched and
 * verified, the matching entry is picked and its image loaded and checked, and the result is filed
 * under the catalog's family. The first failure ends the whole run, and writing starts only after
 * every PID has passed, so a fetch that fails leaves nothing written to the output folder.
 */
#include "app/fetch_kit.h"

#include "base/console.h"
#include "base/crypto.h"
#include "base/files.h"
#include "base/text.h"
#include "firmware/firmware_api.h"
#include "firmware/image.h"
#include "model/patterns.h"
#include "model/pid.h"
#include "workflow/decision.h"

namespace kelvra {

namespace {

constexpr std::string_view textBadIdentity =
    "Укажите -family gateways или orvell-arc-m и -pid прибора этого семейства";
constexpr std::string_view textNeedsSignedSource =
    "Комплект прошивок собирается из подписанного каталога: укажите сервер прошивок или "
    "HTTPS-адрес каталога";
constexpr std::string_view textNoFirmware = "Нет прошивки для PID ";

// The PIDs the kit is for: the named identity, or every connected device's once.
Result<std::vector<std::string>> kitPids(const scanVolumes& scanner, const KitRequest& request) {
  // Either field alone is enough to choose this branch, and it then needs both: a PID without its
  // family, or a family without a PID, ends in textBadIdentity. The volumes are not scanned here.
  if (!request.family.empty() || !request.pid.empty()) {
    const std::string pid = asciiUpper(request.pid);
    const std::uint32_t value = pidValue(pid);
    // The number counts only when the text matches hex4Pattern, and it must lie in the named
    // family: a gateway PID given with familyArc is refused.
    const bool ok = matches(patterns().hex4Pattern, pid) &&
                    ((request.family == familyGateways && gatewayPID(value)) ||
                     (request.family == familyArc && arcPID(value)));
    if (!ok) return fail(std::string(textBadIdentity));
    return std::vector<std::string>{pid};
  }
  auto volumes = scanner();
  if (!volumes) return fail(volumes.error());
  std::vector<std::string> pids;
  for (const device& d : findDevices(*volumes)) {
    const std::string pid = asciiUpper(d.pid);
    // Two devices with PIDs 0a01 and 0A01 give one entry, so the same image is not fetched twice;
    // the order of first sight is kept.
    if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
  }
  if (pids.empty()) return fail(errNoDevice);
  return pids;
}

// The family, channel and key come from the source, not from the envelope, so verifyCatalog has
// something independent to hold the envelope against.
struct FetchedCatalog {
  std::string envelope;
  std::string family;
  std::string channel;
  std::string publicKey;
};

// The signed catalog the source gives for the device, as it came: the firmware API's "check"
// answer carries it inside, an HTTPS source serves it as a file.
Result<FetchedCatalog> fetchEnvelope(const Context& context, const HttpClients& network,
                                     const catalogSource& source) {
  if (const auto* api = std::get_if<FirmwareApiService>(&source)) {
    auto answer =
        firmwareAPIPost(context, network, *api, "check", apiIdentity(*api), apiCatalogLimit);
    if (!answer) return fail(answer.error());
    auto envelope = checkAnswerEnvelope(*answer);
    if (!envelope) return fail(envelope.error());
    return FetchedCatalog{std::move(*envelope), api->family, api->channel, api->publicKey};
  }
  const auto& https = std::get<SignedCatalogAddress>(source);
  // Checked before the request, so a source without a usable key or channel costs no download.
  if (https.publicKey.size() != ed25519PublicKeySize || !validChannel(https.channel)) {
    return fail(std::string(textNoCatalogKey));
  }
  auto bytes = https.read(context, network.calls, https.address, signedCatalogLimit);
  if (!bytes) return fail(bytes.error());
  // An address that names no family stands for familyGateways.
  const std::string family = https.family.empty() ? std::string(familyGateways) : https.family;
  return FetchedCatalog{std::move(*bytes), family, https.channel, https.publicKey};
}

}  // namespace

Result<std::vector<KitFamily>> fetchKitFamilies(const Context& context, const HttpClients& network,
                                                const catalogSource& configured,
                                                const scanVolumes& scanner,
                                                const KitRequest& request) {
  // Refused before any scan or request, and it also keeps other kinds of source from reaching
  // std::get in fetchEnvelope, which would throw on them.
  if (!std::holds_alternative<FirmwareApiService>(configured) &&
      !std::holds_alternative<SignedCatalogAddress>(configured)) {
    return fail(std::string(textNeedsSignedSource));
  }
  auto pids = kitPids(scanner, request);
  if (!pids) return fail(pids.error());
  std::vector<KitFamily> families;
  FileBuffer buffer;  // one for every image
  for (const std::string& pid : *pids) {
    const auto pidError = [&pid](Error cause) { return prefixed("PID " + pid + ": ", cause); };
    auto source = sourceForDevice(configured, pid);
    if (!source) return fail(pidError(source.error()));
    auto fetched = fetchEnvelope(context, network, *source);
    // Must come before the general error below: an unpublished firmware gets the same plain
    // message as a catalog with no entry for the PID.
    if (!fetched && is(fetched.error(), errFirmwareNotPublished)) {
      return fail(std::string(textNoFirmware) + pid);
    }
    if (!fetched) return fail(pidError(fetched.error()));
    auto verified = verifyCatalog(fetched->envelope, fetched->publicKey, fetched->family,
                                  fetched->channel, nowUtc());
    if (!verified) return fail(pidError(verified.error()));
    // The entry a check of this device would offer.
    const catalog offered{2, verified->releases};
    const release* entry = catalogEntryFor(offered, pid);
    if (entry == nullptr) return fail(std::string(textNoFirmware) + pid);
    auto image = loadBIN(context, network, *source, *entry, buffer);
    if (!image) return fail(pidError(image.error()));
    if (auto ok = checkImage(*entry, *image); !ok) return fail(pidError(ok.error()));

    auto same = std::find_if(families.begin(), families.end(),
                             [&](const KitFamily& f) { return f.family == fetched->family; });
    if (same == families.end()) {
      // The envelope is moved from here, so fetched->envelope must not be read later in this pass.
      // push_back may also reallocate, hence the fresh iterator below.
      families.push_back({fetched->family,
                          verified->channel,
                          verified->expiresAt,
                          std::move(fetched->envelope),
                          {},
                          {}});
      same = std::prev(families.end());
    } else if (same->envelope != fetched->envelope) {
      // One catalog per family: the one its images were checked against.
      return fail(pidError(Error(errCatalogChanged)));
    }
    // Both lists grow together, so held[i] describes images[i].
    same->held.push_back(*entry);
    same->images.emplace_back(*image);
  }
  return families;
}

std::string kitSummaryText(const std::filesystem::path& out,
                           const std::vector<KitFamily>& families) {
  std::string text = "Комплект прошивок: " + pathToUtf8(out) + "\n";
  for (const KitFamily& f : families) {
    text += f.family + ", канал " + f.channel + ", действителен до " + formatRfc3339(f.expiresAt) +
            "\n";
    for (const release& entry : f.held) {
      text += "  PID " + entry.pid + "  версия " + entry.version + "  " +
              std::to_string(entry.size) + " байт  " + entry.file + "\n";
    }
  }
  return text;
}

Status runFetchKit(const catalogSource& source, const KitRequest& request,
                   const std::filesystem::path& out, bool json) {
  if (out.empty()) return fail("Укажите новую папку комплекта через -out");
  const Context context;
  auto families = fetchKitFamilies(context, sharedHttpClients(), source, listVolumes, request);
  if (!families) return fail(families.error());
  if (auto written = writeKit(out, *families); !written) return fail(written.error());
  // The JSON needs its line feed added; the summary text already ends with one.
  return writeStdout(json ? kitDescriptionJSON(*families) + "\n" : kitSummaryText(out, *families));
}

}  // namespace kelvra
