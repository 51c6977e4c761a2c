/*
 * Writes signed family catalogs and their images out as one kit folder, and checks such a folder
 * again. writeKit has fillKit fill the folder; verifyKitFolder reads the description, checks the
 * layout and passes each family to verifyKitFamily. The description carries no signature, so its
 * channel, expiry and entries must agree with the signed catalog before an image is read. Writing
 * and checking both ask flat where the files of a family lie, so the two layouts have to change
 * together.
 */
#include "publish/kit.h"

#include <algorithm>
#include <set>

#include "base/files.h"
#include "base/json_read.h"
#include "base/json_write.h"
#include "base/read.h"
#include "firmware/image.h"
#include "firmware/kit.h"
#include "firmware/release_json.h"
#include "firmware/signed_catalog.h"
#include "publish/publish.h"

namespace kelvra {

namespace {

constexpr std::size_t kitDescriptionLimit = 65536;
constexpr std::string_view textBadDescription = "Некорректное описание комплекта прошивок";

// One family as the description states it. The optional list lets a missing one be read;
// verifyKitFamily refuses it just like an empty one.
struct DescribedFamily {
  std::string family;
  std::string channel;
  Rfc3339Time expiresAt;
  std::optional<std::vector<release>> releases;
};

struct KitDescription {
  std::int64_t schema = 0;
  std::optional<std::vector<DescribedFamily>> families;
};

Status readJson(const Json& value, const std::string& path, DescribedFamily& f) {
  return readObject(value, path,
                    {field("family", f.family), field("channel", f.channel),
                     field("expires_at", f.expiresAt), field("releases", f.releases)});
}

Status readJson(const Json& value, const std::string& path, KitDescription& d) {
  return readObject(value, path, {field("schema", d.schema), field("families", d.families)});
}

// A kit of one family is that family's publication folder with kit.json beside; several
// families get a publication folder each, named by the family.
bool flat(std::size_t families) { return families == 1; }

// Needs images[i] to hold the bytes of held[i] for every family, since the loop indexes both lists
// by the length of held.
Status fillKit(const std::filesystem::path& folder, const std::vector<KitFamily>& families) {
  for (const KitFamily& f : families) {
    std::filesystem::path sub = folder;
    if (!flat(families.size())) {
      sub /= pathFromUtf8(f.family);
      if (auto made = createPrivateDirectory(sub); !made) return fail(made.error());
    }
    if (auto written = writeNewFile(sub / pathFromUtf8(kitCatalogName), f.envelope); !written) {
      return fail(written.error());
    }
    for (std::size_t i = 0; i < f.held.size(); ++i) {
      if (auto written = writeNewFile(sub / pathFromUtf8(f.held[i].file), f.images[i]); !written) {
        return fail(written.error());
      }
    }
  }
  // Written last: isKitFolder recognises a kit by this file, so a folder whose filling stopped
  // earlier does not pass for one.
  return writeNewFile(folder / pathFromUtf8(kitDescriptionName), kitDescriptionJSON(families));
}

// One family's folder: its catalog verified, nothing in it but the catalog and the described
// images, and each of those the image of a signed entry.
Status verifyKitFamily(const std::filesystem::path& dir, const DescribedFamily& described,
                       std::string_view channel, std::string_view publicKey, bool withDescription) {
  const Error mismatch(std::string(textBadDescription) + ": " + described.family);
  // Comes before any file access, because the family name is text from the description. Sensor
  // catalogs are not accepted in a kit.
  if (described.family != familyGateways && described.family != familyArc) return fail(mismatch);
  auto envelope = readSmallFile(dir / pathFromUtf8(kitCatalogName), signedCatalogLimit);
  if (!envelope) return fail(envelope.error());
  auto signedOne = verifyKitCatalog(*envelope, publicKey, described.family, channel, nowUtc());
  if (!signedOne) return fail(signedOne.error());
  // Also makes sure the described list is there before the loops below dereference it.
  if (signedOne->channel != described.channel || signedOne->expiresAt != described.expiresAt ||
      !described.releases || described.releases->empty()) {
    return fail(mismatch);
  }
  // Collects the names the folder may contain. The description is among them only in the flat
  // layout, where it lies beside the catalog.
  std::set<std::string> allowed{std::string(kitCatalogName)};
  if (withDescription) allowed.insert(std::string(kitDescriptionName));
  for (const release& entry : *described.releases) {
    const auto& signedEntries = *signedOne->releases;
    // The whole entry has to equal a signed one. The described list may be shorter than the signed
    // one: with five signed entries a kit can hold two. A failed insert means the same file was
    // described twice.
    if (std::find(signedEntries.begin(), signedEntries.end(), entry) == signedEntries.end() ||
        !allowed.insert(entry.file).second) {
      return fail(mismatch);
    }
  }
  // Runs before the images are read, so a folder with a stray file is refused without hashing
  // anything.
  if (auto only = refuseOtherFiles(dir, allowed); !only) return only;
  FileBuffer buffer;  // one for every image
  // The size serves as the read limit. Raising a negative one to 0 matters because the cast to
  // std::size_t would turn -1 into the largest possible value.
  for (const release& entry : *described.releases) {
    // The entry is a signed one, so its file name is its digest and stays inside the folder.
    auto image = readSmallFileInto(dir / pathFromUtf8(entry.file),
                                   static_cast<std::size_t>(std::max(entry.size, 0)), buffer);
    if (!image) return fail(image.error());
    // Each image is checked before the next read reuses the buffer.
    if (auto ok = checkImage(entry, *image); !ok) {
      return fail(prefixed("PID " + entry.pid + ": ", ok.error()));
    }
  }
  return {};
}

}  // namespace

std::string kitDescriptionJSON(const std::vector<KitFamily>& families) {
  JsonWriter json;
  json.beginObject();
  // verifyKitFolder accepts no schema but 1, so the two places must change together.
  json.key("schema").value(std::int64_t{1});
  json.key("families").beginArray();
  for (const KitFamily& f : families) {
    json.beginObject();
    json.key("family").value(f.family);
    json.key("channel").value(f.channel);
    json.key("expires_at").value(formatRfc3339(f.expiresAt));
    json.key("releases").beginArray();
    for (const release& entry : f.held) writeJson(json, entry);
    json.endArray();
    json.endObject();
  }
  json.endArray();
  json.endObject();
  return json.text();
}

Status writeKit(const std::filesystem::path& out, const std::vector<KitFamily>& families) {
  return makePublicationFolder(
      out, [&families](const std::filesystem::path& folder) { return fillKit(folder, families); });
}

// A failed lookup counts as no kit, and so does a folder of that name; runVerify then treats the
// path as a single publication folder.
bool isKitFolder(const std::filesystem::path& dir) {
  auto kind = lookupPath(dir / pathFromUtf8(kitDescriptionName));
  return kind && *kind == PathKind::regularFile;
}

Status verifyKitFolder(const std::filesystem::path& dir, std::string_view family,
                       std::string_view channel, std::string_view publicKey) {
  auto bytes = readSmallFile(dir / pathFromUtf8(kitDescriptionName), kitDescriptionLimit);
  if (!bytes) return fail(bytes.error());
  KitDescription description;
  if (auto decoded = decodeJSON(*bytes, description); !decoded) {
    return fail(wrap(std::string(textBadDescription), decoded.error()));
  }
  if (description.schema != 1 || !description.families || description.families->empty()) {
    return fail(std::string(textBadDescription));
  }
  // Serves twice: it finds a family described more than once, and it lists the subfolder names
  // allowed further down.
  std::set<std::string> folders;
  for (const DescribedFamily& f : *description.families) {
    if (!folders.insert(f.family).second) {
      return fail(std::string(textBadDescription) + ": " + f.family);
    }
  }
  // Naming a family only demands that the kit contains it; the other families are still verified.
  if (!family.empty() && !folders.contains(std::string(family))) {
    return fail("В комплекте прошивок нет каталога семейства " + std::string(family));
  }
  if (flat(description.families->size())) {
    return verifyKitFamily(dir, description.families->front(), channel, publicKey, true);
  }
  auto listed = listDirectory(dir);
  if (!listed) return fail(listed.error());
  // Sorted by name, so that with several stray items the one reported does not depend on the
  // listing order.
  std::sort(listed->begin(), listed->end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  for (const DirectoryEntry& item : *listed) {
    // Hides the outer description inside this loop; the loop after it uses the outer one again.
    const bool description = item.regularFile && item.name == kitDescriptionName;
    auto kind = lookupPath(dir / pathFromUtf8(item.name));
    // Having a family's name is not enough, the item must also be a directory. A described family
    // with no folder is not noticed here but when its catalog cannot be read below.
    const bool familyFolder = folders.contains(item.name) && kind && *kind == PathKind::directory;
    if (!description && !familyFolder) {
      return fail("Лишний файл в комплекте прошивок: " + item.name);
    }
  }
  for (const DescribedFamily& f : *description.families) {
    // The description is not allowed inside a family folder, hence false. The first family that
    // fails ends the check.
    if (auto ok = verifyKitFamily(dir / pathFromUtf8(f.family), f, channel, publicKey, false);
        !ok) {
      return ok;
    }
  }
  return {};
}

}  // namespace kelvra
