/*
 * Checks that a signed update manifest is accepted only when signature, JSON shape, channel,
 * expiry and release entries all hold, and that version strings are ordered by number. The
 * manifest tests start from one valid manifest, turn it into JSON, wrap it in an envelope signed
 * with the test key, and pass it to verifySoftwareManifest with a source and a fixed time. Failure
 * cases normally break a single thing, so the expected message points to the rule under test. The
 * last test needs no manifest and compares pairs of versions directly.
 */
#include "selfupdate/manifest.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/crypto.h"
#include "firmware/signed_catalog.h"
#include "support/firmware.h"

namespace kelvra {
namespace {

// Has the shape of a SHA-256 in hex: 64 lower-case digits. The bad-digest cases below spoil either
// the length or the letter case of this value.
const std::string digest(64, 'a');

softwareManifest goodManifest() {
  softwareManifest m;
  m.schema = 1;
  m.kind = "kelvra-updater";
  m.channel = "test";
  m.version = "1.4.0";
  // Years after the fixed `now`, so expiry cannot be what refuses a manifest in the other cases.
  m.expiresAt = *parseRfc3339("2030-01-01T00:00:00Z");
  // The order matters: the cases below edit entry 0 as the 386 release and entry 1 as the amd64
  // one.
  m.releases = std::vector<softwareRelease>{
      {"386", "KelvraUpdater-x86.exe", 2820096, digest},
      {"amd64", "KelvraUpdater.exe", 2564096, std::string(64, 'b')},
  };
  return m;
}

// The defaults fit goodManifest() and envelopes signed with testKey(), so a test changes just the
// field it is about.
ApplicationSource source(std::string channel = "test") {
  ApplicationSource s;
  s.address = "https://127.0.0.1/klv-documents/apps/kelvra-updater/update/catalog.json";
  s.channel = std::move(channel);
  s.publicKey = test::testKey().publicKey;
  return s;
}

// Fixed instead of read from the clock, so that the expiry results do not depend on the day the
// tests run.
const TimePoint now = test::at("2026-12-16T00:00:00Z");

TEST(ManifestTest, AWellFormedManifestVerifiesAndReadsBack) {
  const softwareManifest m = goodManifest();
  const auto verified =
      verifySoftwareManifest(signedEnvelope(softwareManifestJSON(m), test::testKey().privateKey),
                             source(), now);
  // Has to be an ASSERT: the lines below dereference the result, which holds no manifest after a
  // refusal.
  ASSERT_TRUE(verified.has_value()) << verified.error().message();
  EXPECT_EQ(verified->version, "1.4.0");
  EXPECT_EQ(verified->releases, m.releases);
}

TEST(ManifestTest, EachBrokenRuleIsRefusedWithItsMessage) {
  using Change = std::function<void(softwareManifest&)>;
  struct Case {
    const char* name;
    Change change;
    const char* message;
  };
  // Two texts tell the level of the fault: this one for the manifest's own fields and a missing or
  // empty release list, the next for a fault within the entries.
  const char* invalid = "Некорректные сведения об обновлении программы";
  const char* entry = "Некорректный файл обновления программы";
  // Turns an edit of one release into a change of the whole manifest. Index and edit are captured
  // by value because the returned lambda runs later, in the loop. It dereferences `releases`, so
  // it needs a manifest whose list is present.
  auto release = [](std::size_t i, auto edit) {
    return [i, edit](softwareManifest& m) { edit((*m.releases)[i]); };
  };
  // Several cases sit right on a limit. The expired one ends at exactly `now`, so a manifest is
  // already refused at its expiry instant. The size limit is 64 * 1024 * 1024 = 67108864 bytes,
  // and 67108865 is the first value above it. An empty list and an absent one are separate cases
  // because `releases` is optional.
  const Case cases[] = {
      {"schema 2", [](softwareManifest& m) { m.schema = 2; }, invalid},
      {"another kind", [](softwareManifest& m) { m.kind = "kelvra-sensor"; }, invalid},
      {"production for a test source", [](softwareManifest& m) { m.channel = "production"; },
       invalid},
      {"channel in another case", [](softwareManifest& m) { m.channel = "Test"; }, invalid},
      {"version with a leading zero", [](softwareManifest& m) { m.version = "01.0.0"; }, invalid},
      {"version of two parts", [](softwareManifest& m) { m.version = "1.4"; }, invalid},
      {"expired", [](softwareManifest& m) { m.expiresAt = *parseRfc3339("2026-12-16T00:00:00Z"); },
       invalid},
      {"no releases", [](softwareManifest& m) { m.releases->clear(); }, invalid},
      {"releases missing", [](softwareManifest& m) { m.releases.reset(); }, invalid},
      {"two x86 entries", release(1, [](softwareRelease& r) {
         // The file name changes along with the architecture, so the entry is valid by itself and
         // the repeated 386 is the one thing left to refuse.
         r.arch = "386";
         r.file = "KelvraUpdater-x86.exe";
       }),
       entry},
      {"arm64", release(1, [](softwareRelease& r) { r.arch = "arm64"; }), entry},
      {"size 0", release(0, [](softwareRelease& r) { r.size = 0; }), entry},
      {"one byte above 64 MiB", release(0, [](softwareRelease& r) { r.size = 67108865; }), entry},
      {"upper-case digest", release(0, [](softwareRelease& r) { r.sha256[10] = 'A'; }), entry},
      {"short digest", release(0, [](softwareRelease& r) { r.sha256.pop_back(); }), entry},
      {"x86 name for x64", release(1, [](softwareRelease& r) { r.file = "KelvraUpdater-x86.exe"; }),
       entry},
      {"x64 name for x86", release(0, [](softwareRelease& r) { r.file = "KelvraUpdater.exe"; }),
       entry},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so no change carries over into the next one.
    softwareManifest m = goodManifest();
    c.change(m);
    const auto verified = verifySoftwareManifest(
        signedEnvelope(softwareManifestJSON(m), test::testKey().privateKey), source(), now);
    ASSERT_FALSE(verified.has_value()) << c.name;
    EXPECT_EQ(verified.error().message(), c.message) << c.name;
  }
}

TEST(ManifestTest, ChannelMustMatchTheSourceBothWays) {
  softwareManifest m = goodManifest();
  m.channel = "production";
  // The same signed bytes go to both sources, so the different outcomes can come only from the
  // source's channel.
  const std::string signedProduction =
      signedEnvelope(softwareManifestJSON(m), test::testKey().privateKey);
  EXPECT_TRUE(verifySoftwareManifest(signedProduction, source("production"), now).has_value());
  EXPECT_FALSE(verifySoftwareManifest(signedProduction, source("test"), now).has_value());
}

TEST(ManifestTest, SignatureAndStrictJsonComeFirst) {
  const std::string payload = softwareManifestJSON(goodManifest());
  const std::string key = test::testKey().privateKey;
  // Signs the raw payload, not its base64 text. The hand-built envelopes below reuse this
  // signature, so each differs from a good one just where its case says.
  const std::string signature = base64Encode(ed25519Sign(payload, key));
  struct Case {
    const char* name;
    std::string data;
    ApplicationSource from;
    const char* message;  // empty: the JSON reader's own
  };
  ApplicationSource shortKey = source();
  shortKey.publicKey.pop_back();
  ApplicationSource otherKey = source();
  otherKey.publicKey = test::testKey('o').publicKey;
  std::string payloadExtra = payload;
  // Inserts before the last character, the closing brace, so {"a":1} would become
  // {"a":1,"note":"x"}: still valid JSON, with one unknown key.
  payloadExtra.insert(payloadExtra.size() - 1, R"(,"note":"x")");
  const char* bad = "Не удалось проверить подпись обновления программы";
  // The changed payload gains just a trailing space, which JSON permits, so the signature check
  // has to be what refuses it.
  const Case cases[] = {
      {"another key", signedEnvelope(payload, key), otherKey, bad},
      {"a key of 31 bytes", signedEnvelope(payload, key), shortKey, bad},
      {"signature not base64",
       R"({"payload":")" + base64Encode(payload) + R"(","signature":"***"})", source(), bad},
      {"payload changed after signing",
       R"({"payload":")" + base64Encode(payload + " ") + R"(","signature":")" + signature + "\"}",
       source(), bad},
      {"extra key in the envelope",
       R"({"payload":")" + base64Encode(payload) + R"(","signature":")" + signature +
           R"(","extra":1})",
       source(), ""},
      {"extra key in the payload", signedEnvelope(payloadExtra, key), source(), ""},
      // The signature is refused before the payload is read: the unknown key is never seen.
      {"extra key in a payload signed by another key",
       signedEnvelope(payloadExtra, test::testKey('o').privateKey), source(), bad},
      {"text after the envelope", signedEnvelope(payload, key) + "x", source(),
       "Лишние данные после JSON"},
  };
  for (const Case& c : cases) {
    const auto verified = verifySoftwareManifest(c.data, c.from, now);
    ASSERT_FALSE(verified.has_value()) << c.name;
    if (*c.message != '\0') {
      EXPECT_EQ(verified.error().message(), c.message) << c.name;
    } else {
      // The reader's wording is not pinned down here; it is enough that the refusal is not the
      // signature one, which shows that the signature check was passed or not yet reached.
      EXPECT_NE(verified.error().message(), bad) << c.name;
    }
  }
}

TEST(ManifestTest, VersionsCompareByTheirThreeNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // 1.10.0 against 1.9.0 would come out the other way if compared as text. A fourth part makes no
  // difference, and 1.x.0 is expected to equal 1.0.0.
  const Case cases[] = {
      {"1.10.0", "1.9.0", 1},   {"2.0.0", "1.99.99", 1}, {"1.2.3", "1.2.3", 0},
      {"1.2.3", "1.2.4", -1},   {"0.0.1", "0.0.0", 1},   {"1.2.3.9", "1.2.3", 0},
      {"1.x.0", "1.0.0", 0},    {"999999.0.0", "1.0.0", 1},
  };
  for (const Case& c : cases) {
    const int got = compareApplicationVersions(c.a, c.b);
    // Reduces the result to -1, 0 or 1, since just its sign is being tested.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, and equal versions must stay at 0.
    const int back = compareApplicationVersions(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace kelvra
