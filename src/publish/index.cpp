/*
 * Collects the images of a folder into an unsigned catalog and puts it in place by writing a
 * temporary file and renaming it.
 */
#include "publish/index.h"

#include "base/crypto.h"
#include "base/files.h"
#include "base/json_write.h"
#include "firmware/release_json.h"
#include "publish/publish.h"

namespace kelvra {

std::string indexJSON(const catalog& c) {
  JsonWriter json(2);
  json.beginObject();
  json.key("schema").value(c.schema);
  json.key("releases").beginArray();
  // A missing list is written as [] here, where catalogJSON writes null.
  if (c.releases) {
    for (const release& entry : *c.releases) writeJson(json, entry);
  }
  json.endArray();
  json.endObject();
  return json.text() + "\n";
}

Status indexBINs(const std::filesystem::path& dir, std::size_t workers) {
  auto collected = collectDeviceBINs(dir, {}, workers);
  if (!collected) return fail(collected.error());
  const auto random = randomSuffix();
  if (!random) return fail(random.error());
  // The temporary file lies in the target folder itself, so the rename does not have to cross file
  // systems; the random suffix keeps separate runs apart.
  const std::filesystem::path temporary = dir / pathFromUtf8("catalog-" + *random + ".tmp");
  // writeNewFile leaves nothing behind when it fails.
  if (auto written = writeNewFile(temporary, indexJSON(*collected)); !written) {
    return fail(written.error());
  }
  // The outcome of the clean-up is ignored so that the rename error is the one reported.
  if (auto renamed = renamePath(temporary, dir / "catalog.json"); !renamed) {
    (void)removeTree(temporary);
    return fail(renamed.error());
  }
  return {};
}

}  // namespace kelvra
