/*
 * Writes one catalog entry as a JSON object and reads it back; both directions name the same eight
 * keys, so a key changed in one must change in the other.
 */
#include "firmware/release_json.h"

namespace kelvra {

void writeJson(JsonWriter& json, const release& e) {
  json.beginObject();
  if (!e.pid.empty()) json.key("pid").value(e.pid);
  if (!e.model.empty()) json.key("model").value(e.model);
  if (!e.hardwareRevision.empty()) json.key("hardware_revision").value(e.hardwareRevision);
  json.key("version").value(e.version);
  json.key("file").value(e.file);
  // The brace form widens the 32-bit size and stops compiling if the field ever becomes a type
  // that could narrow.
  json.key("size").value(std::int64_t{e.size});
  json.key("sha256").value(e.sha256);
  if (!e.crc.empty()) json.key("crc32").value(e.crc);
  json.endObject();
}

Status readJson(const Json& value, const std::string& path, release& e) {
  return readObject(
      value, path,
      {field("pid", e.pid), field("model", e.model), field("hardware_revision", e.hardwareRevision),
       field("version", e.version), field("file", e.file), field("size", e.size),
       field("sha256", e.sha256), field("crc32", e.crc)});
}

}  // namespace kelvra
