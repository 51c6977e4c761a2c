/*
 * Turns catalogs into JSON and back, and puts them into or takes them out of an envelope signed
 * with Ed25519. Signing runs validate, then signedCatalogJSON, then signedEnvelope; checking goes
 * the other way, with openEnvelope first, then the decoding of the payload, then validate. Because
 * both directions share validate, a change to its rules alters what can be signed and what is
 * accepted together. The current time is passed in, so no function here reads a clock.
 */
#include "firmware/signed_catalog.h"

#include <set>

#include "base/crypto.h"
#include "base/json_write.h"
#include "firmware/release_json.h"
#include "model/patterns.h"

namespace kelvra {

// verifyCatalog compares against this identity to tell a signature that does not hold from an
// envelope that could not be read as JSON.
const ErrorIdentity errEnvelopeSignature{"Не удалось проверить подпись"};

namespace {

// An empty optional becomes null and an empty list becomes [], so the two stay distinct in the
// text.
void writeReleases(JsonWriter& json, const std::optional<std::vector<release>>& releases) {
  json.key("releases");
  if (!releases) {
    json.null();
    return;
  }
  json.beginArray();
  for (const release& e : *releases) writeJson(json, e);
  json.endArray();
}

// Messages count entries from one: index 0 is reported as 1.
std::string entryNumber(std::size_t index) { return std::to_string(index + 1); }

// ASCII letters only; digits have no case, so "0801" passes both this check and hasUpper.
bool hasLower(std::string_view s) {
  for (char c : s) {
    if (c >= 'a' && c <= 'z') return true;
  }
  return false;
}

bool hasUpper(std::string_view s) {
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') return true;
  }
  return false;
}

}  // namespace

Status readJson(const Json& value, const std::string& path, catalog& c) {
  return readObject(value, path, {field("schema", c.schema), field("releases", c.releases)});
}

Status readJson(const Json& value, const std::string& path, signedCatalog& c) {
  return readObject(
      value, path,
      {field("schema", c.schema), field("releases", c.releases), field("family", c.family),
       field("channel", c.channel), field("expires_at", c.expiresAt)});
}

Status readJson(const Json& value, const std::string& path, catalogEnvelope& e) {
  return readObject(value, path, {field("payload", e.payload), field("signature", e.signature)});
}

std::string catalogJSON(const catalog& c) {
  JsonWriter json;
  json.beginObject();
  json.key("schema").value(c.schema);
  writeReleases(json, c.releases);
  json.endObject();
  return json.text();
}

// signCatalog signs exactly these bytes, so key order and spacing are covered by the signature. A
// reader checks the bytes it received and does not serialise the catalog again.
std::string signedCatalogJSON(const signedCatalog& c) {
  JsonWriter json;
  json.beginObject();
  json.key("schema").value(c.schema);
  writeReleases(json, c.releases);
  json.key("family").value(c.family);
  json.key("channel").value(c.channel);
  json.key("expires_at").value(formatRfc3339(c.expiresAt));
  json.endObject();
  return json.text();
}

Result<std::string> openEnvelope(std::string_view envelope, std::string_view publicKey) {
  catalogEnvelope env;
  if (auto decoded = decodeJSON(envelope, env); !decoded) return fail(decoded.error());
  // Not const, unlike the signature, so that the decoded bytes can be moved out at the end instead
  // of copied.
  auto payload = base64DecodeStrict(env.payload);
  const auto signature = base64DecodeStrict(env.signature);
  // Lengths and signature are checked before a single byte of the payload is parsed.
  if (publicKey.size() != ed25519PublicKeySize || !payload || !signature ||
      !ed25519Verify(*payload, *signature, publicKey)) {
    return fail(errEnvelopeSignature);
  }
  return std::move(*payload);
}

Status validate(const signedCatalog& c, std::string_view family, std::string_view channel,
                TimePoint now) {
  // The list must be present because the loop below dereferences it; a present but empty list
  // passes. When signCatalog passes the catalog's own family and channel the comparisons hold by
  // themselves, and validChannel and validFamily do the work.
  if (c.schema != 2 || !c.releases || c.family != family || c.channel != channel ||
      !validChannel(channel) || !validFamily(family)) {
    return fail("Каталог предназначен для другого семейства приборов или канала");
  }
  if (!isAfter(c.expiresAt, now)) return fail("Срок действия каталога истёк");
  const Patterns& p = patterns();
  std::set<std::string> seen;
  for (std::size_t i = 0; i < c.releases->size(); ++i) {
    const release& e = (*c.releases)[i];
    // The file name has to be the lower-case digest plus ".bin", which ties the name to the
    // content and leaves no room for a folder in it.
    if (!matches(p.hex64Pattern, e.sha256) || hasUpper(e.sha256) || e.file != e.sha256 + ".bin") {
      return fail("Некорректный BIN в подписанном каталоге, запись № " + entryNumber(i));
    }
    bool ok = false;
    std::string key;
    // The key is what may occur once per catalog. The set compares bytes, so lower-case PIDs are
    // refused: otherwise "080a" and "080A" would count as two entries.
    if (family == familyGateways) {
      ok = validGatewayRelease(e) && !hasLower(e.pid);
      key = e.pid;
    } else if (family == familyArc) {
      ok = validArcRelease(e) && !hasLower(e.pid);
      key = e.pid;
    } else {
      // Sensor entries are identified by model and revision, so pid and crc must be empty. The
      // size may run from 1 to 16777216 (2^24). The version is not in the key: two versions for
      // one model and revision are a duplicate.
      ok = e.pid.empty() && e.crc.empty() && e.size >= 1 && e.size <= 16777216 &&
           matches(p.sensorModelPattern, e.model) &&
           matches(p.revisionPattern, e.hardwareRevision) &&
           matches(p.sensorVersionPattern, e.version);
      key = e.model + "/" + e.hardwareRevision;
    }
    // insert reports false in second for a key already present, so the later of two equal entries
    // is the one named in the error.
    if (!ok || !seen.insert(key).second) {
      return fail("Некорректная или повторная запись подписанного каталога № " + entryNumber(i));
    }
  }
  return {};
}

Result<signedCatalog> verifyCatalog(std::string_view envelope, std::string_view publicKey,
                                    std::string_view family, std::string_view channel,
                                    TimePoint now) {
  const auto payload = openEnvelope(envelope, publicKey);
  if (!payload) {
    // Any other error means the text was not a readable envelope, which gets a message of its own.
    if (is(payload.error(), errEnvelopeSignature)) {
      return fail("Не удалось проверить подпись каталога");
    }
    return fail("Сервер должен вернуть подписанный каталог");
  }
  signedCatalog c;
  if (auto decoded = decodeJSON(*payload, c); !decoded) {
    return fail(wrap("Некорректные данные подписанного каталога", decoded.error()));
  }
  if (auto valid = validate(c, family, channel, now); !valid) return fail(valid.error());
  return c;
}

Result<std::string> signCatalog(const signedCatalog& c, std::string_view privateKey,
                                TimePoint now) {
  // Checked against its own family and channel, so an expired or malformed catalog is refused
  // before the key is used.
  if (auto valid = validate(c, c.family, c.channel, now); !valid) return fail(valid.error());
  // signedEnvelope hands the key on without looking at its length, so it is checked here.
  if (privateKey.size() != ed25519PrivateKeySize) {
    return fail("Закрытый ключ каталога должен содержать 64 байта");
  }
  std::string envelope = signedEnvelope(signedCatalogJSON(c), privateKey);
  // The limit counts the whole envelope. Base64 turns 3 bytes into 4, so the payload has to stay
  // below 196608 bytes. verifyKitFamily reads catalogs with the same limit.
  if (envelope.size() > signedCatalogLimit) {
    return fail("Подписанный каталог превышает допустимый размер");
  }
  return envelope;
}

std::string signedEnvelope(std::string_view payload, std::string_view privateKey) {
  JsonWriter json;
  json.beginObject();
  json.key("payload").value(base64Encode(payload));
  json.key("signature").value(base64Encode(ed25519Sign(payload, privateKey)));
  json.endObject();
  return json.text();
}

Result<std::string> decodeCatalogKey(std::string_view text) {
  auto key = hexDecode(text);
  // The length is tested after decoding: 64 digits give 32 bytes, while a shorter even run of
  // digits is still hexadecimal but no key.
  if (!key || key->size() != ed25519PublicKeySize) {
    return fail("Открытый ключ должен содержать 64 шестнадцатеричных символа");
  }
  return *key;
}

}  // namespace kelvra
