/*
 * Opens the signed envelope that describes the program's updates, and writes the same description
 * as JSON. Verification goes one way: the envelope is opened with the source's key, its payload is
 * decoded, and the result is held to the rules for channel, expiry and entries. The first failure
 * ends it, so a caller gets a manifest only when every step has passed. The version comparison is
 * separate and takes no part in that check.
 */
#include "selfupdate/manifest.h"

#include <charconv>
#include <set>

#include "base/json_write.h"
#include "base/pe_header.h"
#include "base/text.h"
#include "firmware/release.h"
#include "firmware/signed_catalog.h"
#include "model/patterns.h"

namespace kelvra {

const ErrorIdentity errManifestSignature{"Не удалось проверить подпись обновления программы"};
const ErrorIdentity errManifestInvalid{"Некорректные сведения об обновлении программы"};
const ErrorIdentity errManifestEntry{"Некорректный файл обновления программы"};

namespace {

// Part `index` (0-based) of a version split at full stops, as a number; 0 when it is none.
long long versionPart(std::string_view version, int index) {
  for (int i = 0; i < index; ++i) {
    // Each round drops one leading part: for "1.2.3" and index 2 the view shrinks to "2.3", then
    // "3". Running out of full stops means the part is missing, so "1.2" compares like "1.2.0".
    const std::size_t dot = version.find('.');
    if (dot == std::string_view::npos) return 0;
    version.remove_prefix(dot + 1);
  }
  version = version.substr(0, version.find('.'));
  long long value = 0;
  const auto [end, ec] = std::from_chars(version.data(), version.data() + version.size(), value);
  // The number must fill the whole part: "3b" stops at the "b" and gives 0, as do an empty part
  // and one too large for long long.
  return ec == std::errc() && end == version.data() + version.size() ? value : 0;
}

bool validEntry(const softwareRelease& r) {
  // The empty name is refused first, since an unknown architecture with an empty file name would
  // otherwise pass the comparison.
  return !executableName(r.arch).empty() && r.file == executableName(r.arch) && r.size >= 1 &&
         r.size <= applicationSizeLimit && matches(patterns().hex64Pattern, r.sha256) &&
         asciiLower(r.sha256) == r.sha256;
}

}  // namespace

Status readJson(const Json& value, const std::string& path, softwareRelease& r) {
  return readObject(value, path,
                    {field("arch", r.arch), field("file", r.file), field("size", r.size),
                     field("sha256", r.sha256)});
}

Status readJson(const Json& value, const std::string& path, softwareManifest& m) {
  return readObject(value, path,
                    {field("schema", m.schema), field("kind", m.kind), field("channel", m.channel),
                     field("version", m.version), field("expires_at", m.expiresAt),
                     field("releases", m.releases)});
}

std::string softwareManifestJSON(const softwareManifest& m) {
  JsonWriter json;
  json.beginObject();
  json.key("schema").value(m.schema);
  json.key("kind").value(m.kind);
  json.key("channel").value(m.channel);
  json.key("version").value(m.version);
  json.key("expires_at").value(formatRfc3339(m.expiresAt));
  json.key("releases").beginArray();
  // A missing list is written as an empty array; validation refuses both.
  for (const softwareRelease& r : m.releases.value_or(std::vector<softwareRelease>{})) {
    json.beginObject();
    json.key("arch").value(r.arch);
    json.key("file").value(r.file);
    json.key("size").value(r.size);
    json.key("sha256").value(r.sha256);
    json.endObject();
  }
  json.endArray();
  json.endObject();
  return json.text();
}

std::string_view executableName(std::string_view arch) {
  if (arch == archI386) return "KelvraUpdater-x86.exe";
  if (arch == archAmd64) return "KelvraUpdater.exe";
  return {};
}

std::uint16_t requiredMachine(std::string_view arch) {
  // An unknown architecture also gets the x64 machine, so the value means something only for an
  // entry that passed validation.
  return arch == archI386 ? machineI386 : machineAmd64;
}

int compareApplicationVersions(std::string_view a, std::string_view b) {
  for (int i = 0; i < 3; ++i) {
    const long long x = versionPart(a, i);
    const long long y = versionPart(b, i);
    // Parts compare as numbers, not text: 1.10.0 is higher than 1.9.0 because 10 > 9.
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

Status validateSoftwareManifest(const softwareManifest& m, std::string_view channel,
                                TimePoint now) {
  // The list's presence is tested before its emptiness, and both before the loop below
  // dereferences it.
  if (m.schema != 1 || m.kind != manifestKind || m.channel != channel || !validChannel(m.channel) ||
      !matches(patterns().appVersionPattern, m.version) || !isAfter(m.expiresAt, now) ||
      !m.releases || m.releases->empty()) {
    return fail(errManifestInvalid);
  }
  std::set<std::string> seen;
  for (const softwareRelease& r : *m.releases) {
    // A second entry for the same architecture fails the insertion, so the choice of executable is
    // never ambiguous.
    if (!validEntry(r) || !seen.insert(r.arch).second) return fail(errManifestEntry);
  }
  return {};
}

Result<softwareManifest> verifySoftwareManifest(std::string_view data,
                                                const ApplicationSource& source, TimePoint now) {
  const auto payload = openEnvelope(data, source.publicKey);
  if (!payload) {
    // Only a signature failure is renamed to this program's own error; other envelope errors pass
    // through unchanged.
    if (is(payload.error(), errEnvelopeSignature)) return fail(errManifestSignature);
    return fail(payload.error());
  }
  softwareManifest m;
  if (auto decoded = decodeJSON(*payload, m); !decoded) return fail(decoded.error());
  if (auto valid = validateSoftwareManifest(m, source.channel, now); !valid) {
    return fail(valid.error());
  }
  return m;
}

}  // namespace kelvra
