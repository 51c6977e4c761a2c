/*
 * Recognises signed catalogs on disk by their shape, then verifies them and serves their entries
 * and images. findKit turns a path into a KitFolder that maps each family to the UTF-8 path of its
 * catalog and checks no signature. The caller then has to set the key and channel, because
 * verifyKit and loadKitCatalog both go through readKitCatalog, which refuses a kit without them.
 * Catalog contents are not kept in the KitFolder, so each load reads and verifies the file again.
 * loadKitBIN only reads an image; checking it is left to its caller.
 */
#include "firmware/kit.h"

#include "base/crypto.h"
#include "base/json_read.h"
#include "base/read.h"
#include "base/text.h"
#include "firmware/signed_catalog.h"

namespace kelvra {

namespace {

// The family a signed catalog says it is for, read without trusting it: it only picks which
// family the catalog is then verified for, and a false claim fails that verification.
std::string claimedFamily(std::string_view bytes) {
  // Whatever cannot be decoded falls back to gateways, so a damaged envelope still gets a place in
  // the kit and is refused at verification instead of being passed over here.
  catalogEnvelope envelope;
  if (!decodeJSON(bytes, envelope)) return std::string(familyGateways);
  const auto payload = base64DecodeStrict(envelope.payload);
  if (!payload) return std::string(familyGateways);
  auto parsed = parseStrictJSON(*payload);
  if (!parsed || !parsed->is_object()) return std::string(familyGateways);
  const auto family = parsed->find("family");
  if (family == parsed->end() || !family->is_string()) return std::string(familyGateways);
  return family->get<std::string>();
}

// A failed lookup counts as "not a regular file", the same as a missing one.
bool isRegularFile(const std::filesystem::path& path) {
  auto kind = lookupPath(path);
  return kind && *kind == PathKind::regularFile;
}

// A signed catalog file on its own serves the family it claims.
Result<std::optional<KitFolder>> singleCatalog(const std::filesystem::path& file) {
  // An unreadable file gives nothing here, while findKit reports an error for one in a family's
  // folder.
  auto bytes = readSmallFile(file, signedCatalogLimit);
  if (!bytes || !isSignedEnvelope(*bytes)) return std::optional<KitFolder>();
  KitFolder kit;
  kit.catalogs[claimedFamily(*bytes)] = pathToUtf8(file);
  return std::optional(std::move(kit));
}

// Looks only at the key's length and the channel's name; a wrong key of the right length shows up
// later, when the signature is verified.
Status checkKey(const KitFolder& kit) {
  if (kit.publicKey.size() != ed25519PublicKeySize || !validChannel(kit.channel)) {
    return fail(std::string(textNoCatalogKey));
  }
  return {};
}

Result<signedCatalog> readKitCatalog(const KitFolder& kit, const std::string& family,
                                     const std::string& path, TimePoint now) {
  // Checked before the file is read, so a kit without a key reports that and not a file error.
  if (auto key = checkKey(kit); !key) return fail(key.error());
  auto bytes = readSmallFile(pathFromUtf8(path), signedCatalogLimit);
  if (!bytes) return fail(bytes.error());
  return verifyKitCatalog(*bytes, kit.publicKey, family, kit.channel, now);
}

}  // namespace

bool isSignedEnvelope(std::string_view bytes) {
  auto parsed = parseStrictJSON(bytes);
  if (!parsed || !parsed->is_object()) return false;
  // The keys are walked rather than looked up because their letter case is ignored: "Payload"
  // counts too. One of the two is enough, so an envelope that lost its signature is still not
  // taken for an unsigned catalog.
  for (const auto& item : parsed->items()) {
    const std::string key = asciiLower(item.key());
    if (key == "payload" || key == "signature") return true;
  }
  return false;
}

Result<std::optional<KitFolder>> findKit(const std::filesystem::path& location) {
  auto kind = lookupPath(location);
  if (!kind) return std::optional<KitFolder>();
  if (*kind == PathKind::regularFile) return singleCatalog(location);
  if (*kind != PathKind::directory) return std::optional<KitFolder>();
  KitFolder kit;
  for (const std::string_view family : {familyGateways, familyArc}) {
    const std::filesystem::path file =
        location / pathFromUtf8(family) / pathFromUtf8(kitCatalogName);
    // A kit may hold just one of the families, so a missing catalog is no error.
    if (!isRegularFile(file)) continue;
    auto bytes = readSmallFile(file, signedCatalogLimit);
    if (!bytes) return fail(bytes.error());
    // A family's folder is the kit's: an unsigned catalog there is a kit that was tampered with.
    if (!isSignedEnvelope(*bytes)) {
      return fail("В комплекте прошивок должен быть подписанный каталог: " + pathToUtf8(file));
    }
    // The key is the folder's name, not the family the catalog claims, so a catalog put in the
    // other family's folder is verified for the wrong family and refused.
    kit.catalogs[std::string(family)] = pathToUtf8(file);
  }
  if (!kit.catalogs.empty()) return std::optional(std::move(kit));
  // A publication folder as `release build` writes it.
  const std::filesystem::path own = location / pathFromUtf8(kitCatalogName);
  if (isRegularFile(own)) return singleCatalog(own);
  return std::optional<KitFolder>();
}

std::string kitFamily(const KitFolder& kit) {
  // A family that was set wins even when the kit has no catalog for it; loadKitCatalog then gives
  // no entries instead of another family's.
  if (!kit.family.empty()) return kit.family;
  if (kit.catalogs.size() == 1) return kit.catalogs.begin()->first;
  return std::string(familyGateways);
}

Result<signedCatalog> verifyKitCatalog(std::string_view envelope, std::string_view publicKey,
                                       std::string_view family, std::string_view channel,
                                       TimePoint now) {
  auto verified = verifyCatalog(envelope, publicKey, family, channel, now);
  if (verified) return verified;
  // The same catalog verified as of long ago: when it passes then, only its time has run out.
  auto once = verifyCatalog(envelope, publicKey, family, channel, TimePoint{});
  // A failure at that time as well has some other cause than expiry, so the first error is passed
  // on.
  if (!once) return fail(verified.error());
  return fail("Срок действия комплекта прошивок истёк " + formatRfc3339(once->expiresAt) +
              ". Получите новый комплект командой -fetch-kit там, где есть интернет");
}

// Each catalog is verified under its own key in the map, not under kitFamily, so one that would
// not be served now is checked too. A kit without catalogs passes.
Status verifyKit(const KitFolder& kit, TimePoint now) {
  for (const auto& [family, path] : kit.catalogs) {
    auto verified = readKitCatalog(kit, family, path, now);
    if (!verified) return fail(verified.error());
  }
  return {};
}

Result<catalog> loadKitCatalog(const KitFolder& kit, TimePoint now) {
  const std::string family = kitFamily(kit);
  const auto found = kit.catalogs.find(family);
  if (found == kit.catalogs.end()) return catalog{2, std::vector<release>{}};
  auto verified = readKitCatalog(kit, family, found->second, now);
  if (!verified) return fail(verified.error());
  // A kit holds the images fetched for its devices, not every image its catalogs list.
  const std::filesystem::path folder = pathFromUtf8(found->second).parent_path();
  std::vector<release> held;
  for (release& entry : *verified->releases) {
    // Only the file's presence is tested, not its size or contents.
    if (isRegularFile(folder / pathFromUtf8(entry.file))) held.push_back(std::move(entry));
  }
  return catalog{2, std::move(held)};
}

Result<std::string_view> loadKitBIN(const KitFolder& kit, const release& entry,
                                    FileBuffer& buffer) {
  const auto found = kit.catalogs.find(kitFamily(kit));
  // validBINName refuses separators, so the joined path names an entry directly in the catalog's
  // folder. The size becomes an unsigned read limit below, where -1 would turn into a huge one.
  if (found == kit.catalogs.end() || !validBINName(entry.file) || entry.size <= 0) {
    return fail("В комплекте прошивок нет BIN для PID " + entry.pid);
  }
  const std::filesystem::path folder = pathFromUtf8(found->second).parent_path();
  return readSmallFileInto(folder / pathFromUtf8(entry.file), static_cast<std::size_t>(entry.size),
                           buffer);
}

}  // namespace kelvra
