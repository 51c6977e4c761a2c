/*
 * Computes a SHA-256 digest in one call, on x86-64 processors whose feature bits allow it, and
 * otherwise returns nothing. The eight state words start from the standard constants and go
 * through the compression step twice: once over the whole 64-byte blocks, read straight from the
 * input, and once over a padded tail built on the stack. Both passes update the same state in
 * place, so their order matters. The state is then written out as big-endian bytes.
 */
#include "base/sha256.h"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace kelvra {

#if defined(__x86_64__)

namespace {

constexpr std::uint32_t initialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// The 16-byte alignment is required: compress reads four constants at a time with _mm_load_si128,
// which faults on an unaligned address.
alignas(16) constexpr std::uint32_t roundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// All three features are needed: compress also uses byte shuffles and alignr from SSSE3 and a
// blend from SSE4.1. A processor that does not report a leaf counts as lacking the instructions.
bool processorHasShaInstructions() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  // Taken out before the leaf 7 query, which overwrites the same registers.
  const bool ssse3 = (ecx & bit_SSSE3) != 0;
  const bool sse41 = (ecx & bit_SSE4_1) != 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  return ssse3 && sse41 && (ebx & bit_SHA) != 0;
}

// The instructions keep the eight working words as ABEF and CDGH, each register holding them
// from the highest lane down; the message schedule runs four words ahead, in four registers
// used in turn.
__attribute__((target("sha,sse4.1,ssse3"))) void compress(std::uint32_t state[8],
                                                          const unsigned char* blocks,
                                                          std::size_t count) {
  // Reverses the bytes within each 32-bit word, since message words are big-endian: bytes 01 02 03
  // 04 load as 0x04030201 and become 0x01020304.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; count != 0; --count, blocks += 64) {
    const __m128i abefBefore = abef;
    const __m128i cdghBefore = cdgh;
    __m128i w[4];
#pragma GCC unroll 16
    for (int g = 0; g < 16; ++g) {
      __m128i& current = w[g % 4];
      if (g < 4) {
        current = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * g)), byteSwap);
      }
      __m128i k = _mm_add_epi32(
          current, _mm_load_si128(reinterpret_cast<const __m128i*>(&roundConstants[4 * g])));
      // Does two rounds with the two low lanes of k. The result is the new ABEF, while the old
      // ABEF serves as the new CDGH, so the two variables swap roles here and swap back at the
      // second call below.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
      if (g >= 3 && g < 15) {
        // The next four words: W[t-7] from the two newest registers, then W[t-2].
        __m128i& next = w[(g + 1) % 4];
        next = _mm_add_epi32(next, _mm_alignr_epi8(current, w[(g + 3) % 4], 4));
        next = _mm_sha256msg2_epu32(next, current);
      }
      // Brings the two upper sums down to the lanes the next two rounds read.
      k = _mm_shuffle_epi32(k, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, k);
      // Must follow the W[t-7] step above, which still needs this register's old words. At g = 1
      // it combines W0..W3 with W4..W7, towards W16..W19.
      if (g >= 1 && g < 13) {
        // The W[t-16] + sigma0(W[t-15]) part of the words three steps ahead.
        w[(g + 3) % 4] = _mm_sha256msg1_epu32(w[(g + 3) % 4], current);
      }
    }
    // Each block's result is added to the state it started from, as the hash requires.
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }

  // Undoes the shuffles made on entry, so state is back in a..h order for the next call.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), hgfe);
}

}  // namespace

std::optional<Sha256Digest> sha256WithShaInstructions(std::string_view data) {
  // Queried once per process; later calls reuse the answer.
  static const bool available = processorHasShaInstructions();
  if (!available) return std::nullopt;

  std::uint32_t state[8];
  std::memcpy(state, initialState, sizeof state);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t whole = data.size() / 64;
  compress(state, bytes, whole);

  // The rest, the 0x80 byte, zeros and the length in bits: one block, or two when the rest
  // leaves no room for the length.
  unsigned char tail[128] = {};
  const std::size_t rest = data.size() % 64;
  // Skipped for an empty rest, because an empty view may hold a null pointer, which memcpy must
  // not be given.
  if (rest != 0) std::memcpy(tail, bytes + 64 * whole, rest);
  tail[rest] = 0x80;
  // A rest of 55 bytes plus 0x80 and the 8 length bytes fills exactly 64; a rest of 56 would need
  // 65.
  const std::size_t tailBlocks = rest < 56 ? 1 : 2;
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  for (int i = 0; i < 8; ++i) {
    // Big-endian, ending at the last byte of the last block: a 3-byte message has 24 bits, so
    // tail[63] is 24.
    tail[64 * tailBlocks - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  }
  compress(state, tail, tailBlocks);

  Sha256Digest digest;
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 4; ++j) {
      digest[4 * i + j] = static_cast<std::uint8_t>(state[i] >> (24 - 8 * j));
    }
  }
  return digest;
}

#else

std::optional<Sha256Digest> sha256WithShaInstructions(std::string_view) { return std::nullopt; }

#endif

}  // namespace kelvra
