/*
 * Exercises the signed firmware catalog end to end: serialising it, signing it into a JSON
 * envelope, opening that envelope, and validating the family, channel, expiry and entries inside.
 * Small builders make valid entries and hand-signed envelopes; table-driven cases then spoil one
 * thing at a time and compare the exact Russian message, so a refusal for the wrong reason also
 * fails. Envelope and signature faults are tested apart from payload faults, which are signed with
 * the right key so that they get past the signature check. Time is passed in as a constant, so
 * expiry results do not depend on the day of the run.
 */
#include "firmware/signed_catalog.h"

#include <gtest/gtest.h>

#include "firmware/release_json.h"
#include "support/firmware.h"
#include "support/fixtures.h"

namespace kelvra {
namespace {

using test::at;
using test::HasError;
using test::HasMessage;
using test::IsOk;

// One text covers a wrong schema, absent or null releases, and a family or channel mismatch, so
// these cases cannot be told apart by message.
constexpr const char* otherFamily =
    "Каталог предназначен для другого семейства приборов или канала";
constexpr const char* badSignature = "Не удалось проверить подпись каталога";
constexpr const char* notSigned = "Сервер должен вернуть подписанный каталог";

// The reference moment for signing, verifying and validating here; expiry dates in the cases are
// chosen relative to it.
const TimePoint now = at("2027-01-01T00:00:00Z");

// Entries with different PIDs can share a catalog; changing only the version still leaves a
// duplicate, as the validation cases rely on.
release gatewayEntry(std::uint32_t pid = 0x0801, std::uint32_t version = 0x1023) {
  return test::entryFor(test::makeImage(pid, version));
}

release sensorEntry(std::string model = "Orvell-QS-T1", std::string revision = "A",
                    std::string version = "1.2.3") {
  // Hashing the three identifying strings gives each distinct entry its own digest without a real
  // image. The file name is built from the same digest because validation requires the two to
  // match.
  const std::string digest = sha256Hex(model + revision + version);
  return {"", model, revision, version, digest + ".bin", 1000, digest, ""};
}

// An envelope of the given payload bytes, signed by `key`.
std::string envelopeOf(std::string_view payload, const Ed25519KeyPair& key) {
  // Signs the raw payload bytes, not their base64 text. Building the envelope by hand lets a test
  // put a correct signature on a payload that signCatalog would refuse, such as an expired one.
  return R"({"payload":")" + base64Encode(payload) + R"(","signature":")" +
         base64Encode(ed25519Sign(payload, key.privateKey)) + R"("})";
}

TEST(SignedCatalog, SignAndVerifyRoundTrip) {
  const auto key = test::testKey();
  const signedCatalog c = test::gatewayCatalog({gatewayEntry(0x0801), gatewayEntry(0x0802)});
  auto envelope = signCatalog(c, key.privateKey, now);
  ASSERT_THAT(envelope, IsOk());
  // The payload key must come first and the text must have no trailing newline: the exact output
  // form is checked, although verification tolerates more.
  EXPECT_TRUE(envelope->starts_with(R"({"payload":")"));
  EXPECT_FALSE(envelope->ends_with("\n"));
  auto got = verifyCatalog(*envelope, key.publicKey, "gateways", "test", now);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->releases, c.releases);
  EXPECT_EQ(got->expiresAt, c.expiresAt);
  // Comparing the serialised text also covers the family, the channel and the way the expiry is
  // written, which the two field checks above leave out.
  EXPECT_EQ(signedCatalogJSON(*got), signedCatalogJSON(c));
}

TEST(SignedCatalog, PayloadLayout) {
  // The fraction loses its trailing zero (.250 becomes .25) while the +03:00 offset is kept rather
  // than converted to UTC.
  signedCatalog c = test::gatewayCatalog({}, "2030-01-01T00:00:00.250+03:00");
  EXPECT_EQ(
      signedCatalogJSON(c),
      R"({"schema":2,"releases":[],"family":"gateways","channel":"test","expires_at":"2030-01-01T00:00:00.25+03:00"})");
  // A whole second in UTC is written with no fraction and with Z instead of +00:00.
  c.expiresAt = utc(at("2030-01-01T00:00:00Z"));
  EXPECT_EQ(
      signedCatalogJSON(c),
      R"({"schema":2,"releases":[],"family":"gateways","channel":"test","expires_at":"2030-01-01T00:00:00Z"})");
}

// The one envelope check that catalogs and the program's update manifest share.
TEST(OpenEnvelope, GivesThePayloadOnlyOnceItsSignatureHolds) {
  const auto key = test::testKey();
  // Any bytes travel: the payload is not read as JSON here.
  constexpr char bytes[] = "not JSON \0 at all";
  // The explicit length keeps the NUL in the middle and drops only the literal's terminator: 18
  // bytes in the array, 17 in the payload. Constructing from the pointer alone would stop at the
  // NUL after 9.
  const std::string payload(bytes, sizeof bytes - 1);
  const std::string good = envelopeOf(payload, key);
  const std::string signature = base64Encode(ed25519Sign(payload, key.privateKey));
  struct Case {
    const char* name;
    std::string envelope;
    std::string publicKey;
    bool signatureFault;  // false: the text is no envelope
  } cases[] = {
      {"another key", good, test::testKey('o').publicKey, true},
      {"33-byte key", good, key.publicKey + "x", true},
      {"payload changed after signing",
       R"({"payload":")" + base64Encode(payload + " ") + R"(","signature":")" + signature + R"("})",
       key.publicKey, true},
      {"payload not base64", R"({"payload":"***","signature":")" + signature + R"("})",
       key.publicKey, true},
      {"no signature", R"({"payload":")" + base64Encode(payload) + R"("})", key.publicKey, true},
      {"extra envelope key", good.substr(0, good.size() - 1) + R"(,"comment":"x"})", key.publicKey,
       false},
      {"not JSON", "<html>", key.publicKey, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto opened = openEnvelope(c.envelope, c.publicKey);
    ASSERT_FALSE(opened.has_value());
    // Separates the two kinds of refusal: bad base64, a missing signature or a key of the wrong
    // length count as signature faults, while an extra key or text that is not JSON means there is
    // no envelope at all.
    EXPECT_EQ(is(opened.error(), errEnvelopeSignature), c.signatureFault)
        << opened.error().message();
  }
  // The untouched envelope opens with the same key, which shows that the refusals above come from
  // each case's change and not from the fixture.
  const auto opened = openEnvelope(good, key.publicKey);
  ASSERT_THAT(opened, IsOk());
  EXPECT_EQ(*opened, payload);
}

TEST(VerifyCatalog, RefusesEnvelopeAndSignatureFaults) {
  const auto key = test::testKey();
  const std::string payload = signedCatalogJSON(test::gatewayCatalog({gatewayEntry()}));
  const std::string good = envelopeOf(payload, key);
  std::string changed = payload;
  // Replaces one letter and leaves the length and the JSON syntax intact, so only the signature
  // can give the change away.
  changed[changed.find("test")] = 'T';
  const std::string signature = base64Encode(ed25519Sign(payload, key.privateKey));
  std::string unpadded = base64Encode(payload);
  while (unpadded.back() == '=') unpadded.pop_back();
  // Base64 is padded only when the byte count is not a multiple of 3. For example, 100 bytes give
  // 136 characters ending in two '=', and 134 without them, which leaves 2 modulo 4. If an edit to
  // the fixture made the length divisible by 3, the unpadded case would silently become a valid
  // envelope.
  ASSERT_NE(unpadded.size() % 4, 0u) << "the fixture needs a payload whose base64 is padded";
  struct Case {
    const char* name;
    std::string envelope;
    std::string publicKey;
    const char* message;
  } cases[] = {
      {"payload changed after signing",
       R"({"payload":")" + base64Encode(changed) + R"(","signature":")" + signature + R"("})",
       key.publicKey, badSignature},
      {"another key", good, test::testKey('o').publicKey, badSignature},
      {"31-byte key", good, key.publicKey.substr(0, 31), badSignature},
      {"base64 without padding",
       R"({"payload":")" + unpadded + R"(","signature":")" + signature + R"("})", key.publicKey,
       badSignature},
      {"signature of 63 bytes",
       R"({"payload":")" + base64Encode(payload) + R"(","signature":")" +
           base64Encode(ed25519Sign(payload, key.privateKey).substr(0, 63)) + R"("})",
       key.publicKey, badSignature},
      {"extra envelope key", good.substr(0, good.size() - 1) + R"(,"comment":"x"})", key.publicKey,
       notSigned},
      {"not JSON", "<html>", key.publicKey, notSigned},
      // An escaped NUL decodes to a NUL byte in the base64 text, which must not be skipped.
      {"NUL in the payload's base64",
       R"({"payload":")" + base64Encode(payload).insert(4, "\\u0000") + R"(","signature":")" +
           signature + R"("})",
       key.publicKey, badSignature},
      {"second object after the envelope", good + "{}", key.publicKey, notSigned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(verifyCatalog(c.envelope, c.publicKey, "gateways", "test", now),
                HasMessage(c.message));
  }
  // Capitalised envelope keys, a byte-order mark and a CR LF in the base64 are all accepted.
  std::string loose = good;
  // The first match is the envelope key, since the text begins with it.
  loose.replace(loose.find("payload"), 7, "Payload");
  loose.replace(loose.find("signature"), 9, "Signature");
  // Must follow the renaming above, because it searches for the capitalised key. Going back 4
  // characters from the closing quote puts the line break before the last base64 group of the
  // payload.
  loose.insert(loose.find("\",\"Signature") - 4, "\\r\\n");  // escaped in the JSON text
  EXPECT_THAT(verifyCatalog("\xEF\xBB\xBF" + loose + "\n", key.publicKey, "gateways", "test", now),
              IsOk());
}

TEST(VerifyCatalog, RefusesPayloadFaults) {
  const auto key = test::testKey();
  // The serialised form of a valid entry; the unknown-key case cuts off its closing brace to
  // append one more member.
  const std::string entry = [] {
    JsonWriter json;
    writeJson(json, gatewayEntry());
    return json.text();
  }();
  // Starts with a comma and closes the object, so a case supplies only the opening brace, the
  // schema and the releases.
  const std::string tail =
      R"(,"family":"gateways","channel":"test","expires_at":"2030-01-01T00:00:00Z"})";
  struct Case {
    const char* name;
    std::string payload;
    std::string family;
    std::string channel;
    // Null means the message carries a variable detail in parentheses, so only its fixed beginning
    // is compared.
    const char* message;
  } cases[] = {
      {"schema 1", R"({"schema":1,"releases":[])" + tail, "gateways", "test", otherFamily},
      {"no releases", R"({"schema":2)" + tail, "gateways", "test", otherFamily},
      {"null releases", R"({"schema":2,"releases":null)" + tail, "gateways", "test", otherFamily},
      {"checked as another family", R"({"schema":2,"releases":[])" + tail, "orvell-arc-m", "test",
       otherFamily},
      {"checked as another channel", R"({"schema":2,"releases":[])" + tail, "gateways",
       "production", otherFamily},
      {"unknown channel on both sides",
       R"({"schema":2,"releases":[],"family":"gateways","channel":"beta","expires_at":"2030-01-01T00:00:00Z"})",
       "gateways", "beta", otherFamily},
      {"unknown key inside an entry",
       R"({"schema":2,"releases":[)" + entry.substr(0, entry.size() - 1) + R"(,"notes":"x"}])" +
           tail,
       "gateways", "test", nullptr},
      {"expired at exactly now",
       R"({"schema":2,"releases":[],"family":"gateways","channel":"test","expires_at":"2027-01-01T00:00:00Z"})",
       "gateways", "test", "Срок действия каталога истёк"},
      {"expired by a zone offset",
       R"({"schema":2,"releases":[],"family":"gateways","channel":"test","expires_at":"2027-01-01T02:00:00+03:00"})",
       "gateways", "test", "Срок действия каталога истёк"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each payload is signed with the matching key, so the refusal has to come from the payload's
    // content. The offset case expires at 02:00 +03:00, which is 23:00 UTC on the day before, an
    // hour earlier than now, though its local time reads later.
    auto got = verifyCatalog(envelopeOf(c.payload, key), key.publicKey, c.family, c.channel, now);
    if (c.message != nullptr) {
      EXPECT_THAT(got, HasMessage(c.message));
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().message().starts_with("Некорректные данные подписанного каталога ("))
          << got.error().message();
    }
  }
  // The other side of the boundary: an expiry equal to now is refused, one second after it is
  // accepted.
  const std::string oneSecondLater =
      R"({"schema":2,"releases":[],"family":"gateways","channel":"test","expires_at":"2027-01-01T00:00:01Z"})";
  EXPECT_THAT(
      verifyCatalog(envelopeOf(oneSecondLater, key), key.publicKey, "gateways", "test", now),
      IsOk());
}

TEST(Validate, EntryRulesNameTheEntry) {
  const release gw = gatewayEntry();
  // Starts from PID 0802 so that the changed entry does not also collide with the 0801 of the
  // entry before it. The parameter is a plain function pointer, so the lambdas passed in cannot
  // capture anything.
  const auto modified = [&](void (*change)(release&)) {
    release e = gatewayEntry(0x0802);
    change(e);
    return e;
  };
  struct Case {
    const char* name;
    std::string family;
    std::vector<release> entries;
    // The number in the message counts from 1 and names the offending entry; for duplicates that
    // is the later one.
    const char* message;
  } cases[] = {
      {"upper-case digest",
       "gateways",
       {gw, modified([](release& e) {
          // The file name is rebuilt from the altered digest, which leaves the upper-case letter
          // as the only fault.
          e.sha256[0] = 'A';
          e.file = e.sha256 + ".bin";
        })},
       "Некорректный BIN в подписанном каталоге, запись № 2"},
      {"file named .BIN",
       "gateways",
       {modified([](release& e) { e.file = e.sha256 + ".BIN"; })},
       "Некорректный BIN в подписанном каталоге, запись № 1"},
      {"file not named after the digest",
       "gateways",
       {gw, modified([](release& e) { e.file = "x.bin"; })},
       "Некорректный BIN в подписанном каталоге, запись № 2"},
      {"lower-case PID",
       "gateways",
       {gw, modified([](release& e) { e.pid = "080a"; })},
       "Некорректная или повторная запись подписанного каталога № 2"},
      {"ARC entry in a gateways catalog",
       "gateways",
       {test::entryFor(test::makeImage(0x0400, 0x1000))},
       "Некорректная или повторная запись подписанного каталога № 1"},
      {"duplicate PID",
       "gateways",
       {gw, gatewayEntry(0x0801, 0x1024)},
       "Некорректная или повторная запись подписанного каталога № 2"},
      {"sensor entry with a CRC",
       "orvell-qs",
       {sensorEntry(),
        [] {
          // A different model keeps this entry from being refused as a duplicate of the first, so
          // the CRC alone is at fault.
          auto e = sensorEntry("Orvell-QS-T2");
          e.crc = "00000000";
          return e;
        }()},
       "Некорректная или повторная запись подписанного каталога № 2"},
      {"sensor entry of size 0",
       "orvell-qs",
       {[] {
         auto e = sensorEntry();
         e.size = 0;
         return e;
       }()},
       "Некорректная или повторная запись подписанного каталога № 1"},
      {"sensor entry over 16 MiB",
       "orvell-qs",
       {[] {
         auto e = sensorEntry();
         // One byte over the limit: 16 * 1024 * 1024 is 16777216.
         e.size = 16777217;
         return e;
       }()},
       "Некорректная или повторная запись подписанного каталога № 1"},
      {"sensor version of one number",
       "orvell-qs",
       {sensorEntry("Orvell-QS-T1", "A", "1")},
       "Некорректная или повторная запись подписанного каталога № 1"},
      {"sensor version of five numbers",
       "orvell-qs",
       {sensorEntry("Orvell-QS-T1", "A", "1.2.3.4.5")},
       "Некорректная или повторная запись подписанного каталога № 1"},
      {"sensor duplicate by model and revision",
       "orvell-qs",
       {sensorEntry("Orvell-QS-T1", "A", "1.0"), sensorEntry("Orvell-QS-T1", "B", "1.0"),
        sensorEntry("Orvell-QS-T1", "A", "2.0")},
       "Некорректная или повторная запись подписанного каталога № 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    signedCatalog cat = test::gatewayCatalog(c.entries);
    // The same family goes into the catalog and into the call, so the family check passes and the
    // entry rules are reached.
    cat.family = c.family;
    EXPECT_THAT(validate(cat, c.family, "test", now), HasMessage(c.message));
  }
  // Sharing a revision is allowed when the models differ: sensor entries are duplicates only when
  // both match, whatever their versions.
  signedCatalog sensors = test::gatewayCatalog({sensorEntry(), sensorEntry("Orvell-QS-T2")});
  sensors.family = "orvell-qs";
  EXPECT_THAT(validate(sensors, "orvell-qs", "test", now), IsOk());
  // An empty list of releases is valid, unlike a null or absent one.
  EXPECT_THAT(validate(test::gatewayCatalog({}), "gateways", "test", now), IsOk());
}

TEST(SignCatalog, RefusesInvalidAndOversizedCatalogs) {
  const auto key = test::testKey();
  // Signing applies the expiry check too, so an expired catalog never gets a signature.
  EXPECT_THAT(signCatalog(test::gatewayCatalog({}, "2026-01-01T00:00:00Z"), key.privateKey, now),
              HasMessage("Срок действия каталога истёк"));
  std::vector<release> many;
  // The index makes each model unique; otherwise the duplicate rule could refuse the catalog
  // instead of the size limit.
  for (int i = 0; i < 1200; ++i) many.push_back(sensorEntry("Orvell-QS-M" + std::to_string(i)));
  signedCatalog big = test::gatewayCatalog(many);
  big.family = "orvell-qs";
  EXPECT_THAT(signCatalog(big, key.privateKey, now),
              HasMessage("Подписанный каталог превышает допустимый размер"));
  // Keeps the first 600 entries, so the same kind of data passes once there is less of it.
  many.resize(600);
  big.releases = many;
  auto fits = signCatalog(big, key.privateKey, now);
  ASSERT_THAT(fits, IsOk());
  // The limit is compared with the finished envelope, which is larger than its payload because of
  // the base64: 4 characters for every 3 bytes.
  EXPECT_LE(fits->size(), signedCatalogLimit);
}

TEST(DecodeCatalogKey, SixtyFourHexDigitsOnly) {
  // Mixes upper and lower case on purpose: both are accepted, and encoding the key again gives
  // lower case.
  const std::string hex = "D75A980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
  auto key = decodeCatalogKey(hex);
  ASSERT_THAT(key, IsOk());
  EXPECT_EQ(hexEncode(*key), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  // In order: 63 digits, 65 digits, a leading space, a final letter that is not hexadecimal, and
  // nothing. The space and the letter cases still have 64 characters, so checking the length alone
  // would let them through.
  for (const std::string& bad :
       {hex.substr(1), hex + "0", " " + hex.substr(1), hex.substr(1) + "g", std::string()}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(decodeCatalogKey(bad),
                HasMessage("Открытый ключ должен содержать 64 шестнадцатеричных символа"));
  }
}

}  // namespace
}  // namespace kelvra
