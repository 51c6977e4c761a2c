/*
 * Checks the crypto helpers against published vectors and small edge inputs: Ed25519 keys and
 * signatures, SHA-256, strict Base64, hex and random bytes. Keys and signatures are written in
 * hex, and unhex turns them into the raw bytes the functions work on. The failure of the random
 * source is staged in a child process, so that the filter causing it does not reach the other
 * tests.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "support/failing_calls.h"
#include "support/fixtures.h"

namespace kelvra {
namespace {

// value() throws when the text is not valid hex, so a typo in a vector fails the test instead of
// passing as empty bytes.
std::string unhex(std::string_view text) { return hexDecode(text).value(); }

// RFC 8032, section 7.1: seed, public key, message, signature.
TEST(Ed25519, Rfc8032Vectors) {
  struct Case {
    const char* name;
    const char* seed;
    const char* publicKey;
    const char* message;
    const char* signature;
  } cases[] = {
      {"TEST 1, empty message", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf"
       "9b46b"
       "d25bf5f0595bbe24655141438e7a100b"},
      {"TEST 2, one byte", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f"
       "11d8c"
       "387b2eaeb4302aeeb00d291612bb0c00"},
      {"TEST 3, two bytes", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984"
       "dc659"
       "4a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ed25519KeyPair pair = ed25519FromSeed(unhex(c.seed));
    EXPECT_EQ(hexEncode(pair.publicKey), c.publicKey);
    // The private key is the 32-byte seed followed by the 32-byte public key, 64 bytes in all.
    EXPECT_EQ(pair.privateKey, unhex(c.seed) + unhex(c.publicKey));
    const std::string message = unhex(c.message);
    EXPECT_EQ(hexEncode(ed25519Sign(message, pair.privateKey)), c.signature);
    EXPECT_TRUE(ed25519Verify(message, unhex(c.signature), unhex(c.publicKey)));
    std::string tampered = unhex(c.signature);
    // Byte 10 lies in the first half of the 64-byte signature; a single flipped bit there must be
    // enough to refuse it.
    tampered[10] ^= 1;
    EXPECT_FALSE(ed25519Verify(message, tampered, unhex(c.publicKey)));
    EXPECT_FALSE(ed25519Verify(message + "x", unhex(c.signature), unhex(c.publicKey)));
    // A public key one byte short must give a plain false.
    EXPECT_FALSE(ed25519Verify(message, unhex(c.signature), unhex(c.publicKey).substr(0, 31)));
  }
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Base64, StrictDecoding) {
  // Three letters carry 18 bits but give only 2 bytes, so the last 2 bits must be zero. In "TWE="
  // E is 4, or 000100, which ends in 00; in "TWF=" F is 5, or 000101, which ends in 01 and is
  // refused.
  struct Case {
    const char* name;
    // A std::string rather than a char pointer, because some rows hold a NUL that would cut a
    // plain literal short.
    std::string text;
    bool ok;
    std::string bytes;
  } cases[] = {
      {"padded", "TWE=", true, "Ma"},
      {"two pads", "TQ==", true, "M"},
      {"no padding needed", "TWFu", true, "Man"},
      {"empty", "", true, ""},
      {"CR and LF are skipped", "TW\r\nFu", true, "Man"},
      {"missing padding", "TWE", false, ""},
      {"non-zero unused bits", "TWF=", false, ""},
      {"url alphabet", "-_-_", false, ""},
      {"space is not skipped", "TW Fu", false, ""},
      {"data after padding", "TQ==TWFu", false, ""},
      {"stray character", "TWFu!", false, ""},
      // Only CR and LF may be skipped; a NUL once passed as if it were one of them.
      {"NUL inside", std::string("QU\0JD", 5), false, ""},
      {"NUL at the end", std::string("TWFu\0", 5), false, ""},
      {"NUL after padding", std::string("TQ==\0", 5), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = base64DecodeStrict(c.text);
    ASSERT_EQ(got.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*got, c.bytes);
      // Encoding puts no line breaks back, so the row with CR and LF cannot round-trip; the other
      // accepted rows must.
      if (c.text.find('\r') == std::string::npos) {
        EXPECT_EQ(base64Encode(*got), c.text);
      }
    }
  }
}

TEST(Hex, DecodesEitherCaseAndNothingElse) {
  // The length 3 is passed because the bytes begin with a NUL, which would otherwise give an empty
  // string.
  EXPECT_EQ(hexDecode("00ffAB"), std::optional<std::string>(std::string("\x00\xff\xab", 3)));
  EXPECT_FALSE(hexDecode("0").has_value());
  EXPECT_FALSE(hexDecode(" 00").has_value());
  EXPECT_FALSE(hexDecode("0g").has_value());
  EXPECT_EQ(hexEncode(std::string("\x00\xff\xab", 3)), "00ffab");
}

TEST(RandomBytes, FillsTheBuffer) {
  std::string a(32, '\0');
  std::string b(32, '\0');
  ASSERT_THAT(randomBytes(a.data(), a.size()), test::IsOk());
  ASSERT_THAT(randomBytes(b.data(), b.size()), test::IsOk());
  // With 32 random bytes, either comparison fails by chance with odds of 1 in 2^256.
  EXPECT_NE(a, std::string(32, '\0'));
  EXPECT_NE(a, b);
}

// The source fails for real (a system-call filter in a child): every user of it gets an error
// and the process goes on, where the library's own call would have ended it.
TEST(RandomBytesDeathTest, AFailingSourceIsAnErrorNotAnAbort) {
  if (!test::fileCallFailuresAvailable()) {
    GTEST_SKIP() << "needs a system-call filter to make the random source fail (Linux seccomp)";
  }
  // The exit code tells the outcomes apart: 2 if the filter could not be set, 1 if one of the
  // three calls did not report its failure as expected, 0 if all did. _Exit leaves without
  // destructors or exit handlers, and stderr is unbuffered, so the line still gets out.
  EXPECT_EXIT(
      {
        if (!test::failRandomSource(EIO)) std::_Exit(2);
        char bytes[8];
        const Status drawn = randomBytes(bytes, sizeof bytes);
        const auto suffix = randomSuffix();
        const auto pair = ed25519Generate();
        const bool reported = !drawn && drawn.error().message().starts_with(textNoRandom) &&
                              !suffix && !pair;
        std::fputs(reported ? "reported\n" : "not reported\n", stderr);
        std::_Exit(reported ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "reported");
}

}  // namespace
}  // namespace kelvra
