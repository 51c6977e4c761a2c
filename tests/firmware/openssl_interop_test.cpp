// Catalog signatures against an implementation we did not write: the openssl command line.
// Linux only: the test runs the openssl program of the build machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/crypto.h"
#include "base/files.h"
#include "firmware/signed_catalog.h"
#include "support/firmware.h"
#include "support/fixtures.h"

namespace kelvra {
namespace {

using test::IsOk;

// A fixed clock earlier than the expiry in the hand-written payload below, so the result does not
// depend on the machine's date.
const TimePoint now = test::at("2027-01-01T00:00:00Z");

// DER prefixes of an Ed25519 SubjectPublicKeyInfo and PKCS#8 private key (RFC 8410).
std::string pem(const char* label, std::string_view derPrefixHex, std::string_view key) {
  // The raw 32-byte key simply follows the prefix. That makes 44 bytes for the public key and 48
  // for the private one, or 60 and 64 base64 characters, so one PEM line holds either and no
  // wrapping is needed.
  const std::string der = *hexDecode(derPrefixHex) + std::string(key);
  return std::string("-----BEGIN ") + label + "-----\n" + base64Encode(der) + "\n-----END " +
         label + "-----\n";
}

int shell(const std::string& command) {
  // Output is discarded and the status alone counts: 0 means that the command ran and succeeded.
  return std::system((command + " >/dev/null 2>&1").c_str());
}

class OpensslInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (shell("openssl version") != 0) GTEST_SKIP() << "openssl is not installed";
    key_ = test::testKey('p');
    test::writeFile(file("pub.pem"), pem("PUBLIC KEY", "302a300506032b6570032100", key_.publicKey));
    // PKCS#8 stores the 32-byte seed, which is the first half of the private key used here, so the
    // rest is cut off.
    test::writeFile(file("key.pem"), pem("PRIVATE KEY", "302e020100300506032b657004220420",
                                         key_.privateKey.substr(0, 32)));
  }
  std::string file(const char* name) { return pathToUtf8(dir_.path() / name); }
  // Returns 0 when openssl accepts the signature. Both files are rewritten on each call, and
  // -rawin passes the message itself, since Ed25519 signs the message rather than a digest made
  // beforehand.
  int opensslVerify(std::string_view payload, std::string_view signature) {
    test::writeFile(file("payload"), payload);
    test::writeFile(file("sig"), signature);
    return shell("openssl pkeyutl -verify -pubin -inkey '" + file("pub.pem") + "' -rawin -in '" +
                 file("payload") + "' -sigfile '" + file("sig") + "'");
  }

  test::ScratchDir dir_;
  Ed25519KeyPair key_;
};

TEST_F(OpensslInterop, OurCatalogSignatureVerifiesWithOpenssl) {
  auto envelope =
      signCatalog(test::gatewayCatalog({test::entryFor(test::makeImage(0x0801, 0x1023))}),
                  key_.privateKey, now);
  ASSERT_THAT(envelope, IsOk());
  catalogEnvelope env;
  ASSERT_THAT(decodeJSON(*envelope, env), IsOk());
  // The signature covers the decoded payload bytes, not their base64 text, so both fields are
  // decoded before openssl sees them.
  const std::string payload = *base64DecodeStrict(env.payload);
  const std::string signature = *base64DecodeStrict(env.signature);
  EXPECT_EQ(opensslVerify(payload, signature), 0);
  EXPECT_NE(opensslVerify(payload + " ", signature), 0);  // the check can fail
}

TEST_F(OpensslInterop, OpensslSignatureVerifiesWithVerifyCatalog) {
  // Written by hand, with an offset in the expiry time, so verifyCatalog has to check the bytes as
  // received and accept a catalog without releases.
  const std::string payload =
      R"({"schema":2,"releases":[],"family":"orvell-qs","channel":"production","expires_at":"2030-06-01T12:00:00+03:00"})";
  test::writeFile(file("payload"), payload);
  ASSERT_EQ(shell("openssl pkeyutl -sign -inkey '" + file("key.pem") + "' -rawin -in '" +
                  file("payload") + "' -out '" + file("sig") + "'"),
            0);
  std::ifstream in(file("sig"), std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string signature((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
  ASSERT_EQ(signature.size(), 64u);
  EXPECT_EQ(signature, ed25519Sign(payload, key_.privateKey));  // Ed25519 is deterministic
  const std::string envelope = R"({"payload":")" + base64Encode(payload) + R"(","signature":")" +
                               base64Encode(signature) + R"("})";
  auto got = verifyCatalog(envelope, key_.publicKey, "orvell-qs", "production", now);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->channel, "production");
}

}  // namespace
}  // namespace kelvra
