/*
 * Checks the SHA-256 code that uses the processor's SHA instructions against libsodium and against
 * published digests. Inputs are generated from their length alone, so a failing case gives the
 * same bytes on the next run. The fixture probes for the instructions first and skips the test
 * without them, which is why the test bodies may dereference the returned optional.
 */
#include "base/sha256.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "base/crypto.h"

namespace kelvra {
namespace {

std::string hex(const Sha256Digest& digest) {
  return hexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string libsodiumHex(std::string_view data) {
  Sha256Digest digest;
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(data.data()),
                     data.size());
  return hex(digest);
}

std::string pseudoRandomBytes(std::size_t length) {
  std::string data(length, '\0');
  // The odd multiplier gives different lengths different seeds, so the inputs do not simply extend
  // one another.
  std::uint32_t x = static_cast<std::uint32_t>(length) * 2654435761u;
  for (char& c : data) {
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat quickly; the lowest
    // merely alternates.
    c = static_cast<char>(x >> 24);
  }
  return data;
}

// Runs only where the processor has the instructions; elsewhere sha256Hex is libsodium's.
class ShaInstructions : public testing::Test {
 protected:
  void SetUp() override {
    if (!sha256WithShaInstructions("")) GTEST_SKIP() << "this processor has no SHA instructions";
  }
};

// Padding adds at least 9 bytes, a marker and an 8-byte length: 55 + 9 fills one block of 64,
// while 56 + 9 needs a second. Likewise 119 fits two blocks and 120 needs three.
TEST_F(ShaInstructions, AgreesWithLibsodiumAtEveryPaddingCase) {
  struct Case {
    const char* name;
    std::size_t length;
  } cases[] = {
      {"empty: the padding block alone", 0},
      {"one byte", 1},
      {"the length still fits the block", 55},
      {"the length spills into a second block", 56},
      {"one short of a block", 63},
      {"exactly one block", 64},
      {"one past a block", 65},
      {"two blocks less the length field", 119},
      {"two blocks, second padding block", 120},
      {"exactly two blocks", 128},
      {"odd size", 1001},
      {"ARC image", 237568},
      {"gateway image without its CRC word", 442364},
      {"gateway image", 442368},
      {"odd size over a megabyte", 1048579},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = pseudoRandomBytes(c.length);
    const auto digest = sha256WithShaInstructions(data);
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(hex(*digest), libsodiumHex(data));
    EXPECT_EQ(sha256Hex(data), libsodiumHex(data));
  }
}

TEST_F(ShaInstructions, AgreesWithLibsodiumFromEveryStartingOffset) {
  // Unaligned loads: the same bytes hashed from each offset of a larger buffer.
  const std::string buffer = pseudoRandomBytes(300);
  // Covers each position within a 64-byte block. The last slice ends at 63 + 200 = 263, inside the
  // 300 bytes, so substr never shortens one.
  for (std::size_t offset = 0; offset < 64; ++offset) {
    SCOPED_TRACE(offset);
    const std::string_view data = std::string_view(buffer).substr(offset, 200);
    EXPECT_EQ(hex(*sha256WithShaInstructions(data)), libsodiumHex(data));
  }
}

// Fixed answers that do not depend on libsodium. The million bytes are exactly 15625 blocks, so
// their padding takes a block of its own.
TEST_F(ShaInstructions, PublishedDigests) {
  struct Case {
    const char* name;
    std::string message;
    const char* digest;
  } cases[] = {
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits, two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a million a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex(*sha256WithShaInstructions(c.message)), c.digest);
  }
}

}  // namespace
}  // namespace kelvra
