#include "firmware/image.h"

#include <cstdio>

// Carry-less multiplication runs in 32-bit mode too; only 64-bit extracts are missing there, and
// the folding below needs none.
#if defined(__x86_64__) || defined(__i386__)
#define KELVRA_CARRYLESS_CRC 1
#include <immintrin.h>
#endif

#include "base/bytes.h"
#include "base/crypto.h"
#include "base/text.h"
#include "model/pid.h"
#include "model/version.h"

namespace kelvra {

namespace {

template <typename... Args>
std::string format(const char* pattern, Args... args) {
  // snprintf cuts longer text to 159 bytes plus the terminator. Arguments go through C varargs, so
  // they must fit the pattern exactly; a std::string cannot be passed.
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, pattern, args...);
  return buffer;
}

}  // namespace

namespace {

constexpr std::uint32_t crcPolynomial = 0x04C11DB7u;

// crcTables[k][b] is the CRC of byte b followed by k zero bytes; row 0 is the byte-wise table.
// Sixteen rows let the loop take sixteen bytes a step through independent look-ups instead of
// one chain of sixteen dependent ones.
constexpr auto crcTables = [] {
  std::array<std::array<std::uint32_t, 256>, 16> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i << 24;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x80000000u) ? (crc << 1) ^ crcPolynomial : crc << 1;
    }
    t[0][i] = crc;
  }
  for (std::size_t k = 1; k < t.size(); ++k) {
    for (std::size_t i = 0; i < 256; ++i) {
      // Appends one zero byte to the previous row's CRC: the same step as the byte-wise loop in
      // firmwareCRC, with a data byte of 0.
      t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    }
  }
  return t;
}();

std::uint32_t bigEndianWord(const unsigned char* p) {
  // Each byte is widened before the shift, since p[0] << 24 as an int could run into the sign bit.
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

// Most significant bit first, so the register lines up with the next four bytes read big-endian;
// each of the sixteen bytes then moves through as many zero bytes as follow it in the step.
// `crc` is the CRC of whatever came before, so the folding below can hand over its rest.
std::uint32_t tableCRC(std::uint32_t crc, const unsigned char* p, std::size_t n) {
  const auto& t = crcTables;
  for (; n >= 16; n -= 16, p += 16) {
    const std::uint32_t head = crc ^ bigEndianWord(p);
    crc = t[15][head >> 24] ^ t[14][(head >> 16) & 0xFF] ^ t[13][(head >> 8) & 0xFF] ^
          t[12][head & 0xFF] ^ t[11][p[4]] ^ t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^ t[7][p[8]] ^
          t[6][p[9]] ^ t[5][p[10]] ^ t[4][p[11]] ^ t[3][p[12]] ^ t[2][p[13]] ^ t[1][p[14]] ^
          t[0][p[15]];
  }
  for (; n != 0; --n, ++p) crc = t[0][(crc >> 24) ^ *p] ^ (crc << 8);
  return crc;
}

#if defined(KELVRA_CARRYLESS_CRC)

// Folding works on the data as one polynomial over GF(2), highest power first, and keeps it
// congruent modulo the CRC polynomial while shrinking it: a 64-bit piece H standing at x^k is
// replaced by H times (x^k mod P), a product of 64 by 32 bits that carry-less multiplication
// computes in one instruction. The CRC is then (data * x^32) mod P of what is left.
constexpr std::uint32_t xPowerModP(unsigned k) {
  std::uint32_t r = 1;
  for (unsigned i = 0; i < k; ++i) r = (r & 0x80000000u) ? (r << 1) ^ crcPolynomial : r << 1;
  return r;
}

// floor(x^64 / P), 33 bits: the quotient of a 64-bit remainder by P is its top half times this,
// shifted down by 32 (Barrett), which leaves the CRC as the remainder's low half minus q * P.
constexpr std::uint64_t barrettQuotient = [] {
  const std::uint64_t p = (std::uint64_t{1} << 32) | crcPolynomial;
  // x^64 less its first multiple of P, x^32 * P, leaves no power above x^63.
  std::uint64_t rest = std::uint64_t{crcPolynomial} << 32;
  std::uint64_t q = std::uint64_t{1} << 32;
  for (int bit = 63; bit >= 32; --bit) {
    if (rest & (std::uint64_t{1} << bit)) {
      q |= std::uint64_t{1} << (bit - 32);
      rest ^= p << (bit - 32);
    }
  }
  return q;
}();

// Four lanes of 128 bits, so that four multiplications are in flight while each waits for the
// one before it: a lane moves 512 bits on per step, its high half by x^576, its low half by x^512.
constexpr std::uint64_t foldBy512High = xPowerModP(512 + 64);
constexpr std::uint64_t foldBy512Low = xPowerModP(512);
// One lane into the next, and single blocks after the four lanes: 128 bits on.
constexpr std::uint64_t foldBy128High = xPowerModP(128 + 64);
constexpr std::uint64_t foldBy128Low = xPowerModP(128);
// The last 128 bits times x^32, down to 96 bits (x^96 for the high half) and then to 64 bits
// (x^64 for the top 32 of those).
constexpr std::uint64_t reduceFrom128 = xPowerModP(96);
constexpr std::uint64_t reduceFrom96 = xPowerModP(64);

#define KELVRA_CARRYLESS __attribute__((target("pclmul,sse4.1")))
// On 32-bit x86 the system may call in (a thread's start, a callback) with a stack aligned to 4
// bytes only, so the function that the portable code calls aligns its own for the 16-byte spills.
#if defined(__i386__)
#define KELVRA_CARRYLESS_ENTRY KELVRA_CARRYLESS __attribute__((force_align_arg_pointer))
#else
#define KELVRA_CARRYLESS_ENTRY KELVRA_CARRYLESS
#endif

// x's high half times the multipliers' high one, and low times low: congruent to x moved on by
// the distance the multipliers stand for.
KELVRA_CARRYLESS inline __m128i fold(__m128i x, __m128i multipliers) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, multipliers, 0x00),
                       _mm_clmulepi64_si128(x, multipliers, 0x11));
}

// Sixteen bytes as a polynomial: the first byte's top bit is the highest power, bit 127.
KELVRA_CARRYLESS inline __m128i loadBlock(const unsigned char* p) {
  const __m128i reversed = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reversed);
}

// At least 64 bytes: the four lanes' first load.
KELVRA_CARRYLESS_ENTRY std::uint32_t foldedCRC(const unsigned char* p, std::size_t n) {
  __m128i x0 = loadBlock(p);
  __m128i x1 = loadBlock(p + 16);
  __m128i x2 = loadBlock(p + 32);
  __m128i x3 = loadBlock(p + 48);
  p += 64;
  n -= 64;
  const __m128i by512 =
      _mm_set_epi64x(static_cast<long long>(foldBy512High), static_cast<long long>(foldBy512Low));
  for (; n >= 64; n -= 64, p += 64) {
    x0 = _mm_xor_si128(fold(x0, by512), loadBlock(p));
    x1 = _mm_xor_si128(fold(x1, by512), loadBlock(p + 16));
    x2 = _mm_xor_si128(fold(x2, by512), loadBlock(p + 32));
    x3 = _mm_xor_si128(fold(x3, by512), loadBlock(p + 48));
  }
  const __m128i by128 =
      _mm_set_epi64x(static_cast<long long>(foldBy128High), static_cast<long long>(foldBy128Low));
  __m128i x = _mm_xor_si128(fold(x0, by128), x1);
  x = _mm_xor_si128(fold(x, by128), x2);
  x = _mm_xor_si128(fold(x, by128), x3);
  for (; n >= 16; n -= 16, p += 16) x = _mm_xor_si128(fold(x, by128), loadBlock(p));

  // The CRC is x * x^32 mod P. x * x^32 = high * x^96 + low * x^32, congruent to a product of 96
  // bits; its top 32 bits times x^64 leave 64 bits, and Barrett's quotient the last 32.
  const __m128i reduce =
      _mm_set_epi64x(static_cast<long long>(reduceFrom96), static_cast<long long>(reduceFrom128));
  __m128i t =
      _mm_xor_si128(_mm_clmulepi64_si128(x, reduce, 0x01), _mm_slli_si128(_mm_move_epi64(x), 4));
  t = _mm_xor_si128(_mm_clmulepi64_si128(_mm_srli_si128(t, 8), reduce, 0x10), _mm_move_epi64(t));
  const __m128i barrett =
      _mm_set_epi64x((1LL << 32) | crcPolynomial, static_cast<long long>(barrettQuotient));
  const __m128i q = _mm_srli_epi64(_mm_clmulepi64_si128(_mm_srli_epi64(t, 32), barrett, 0x00), 32);
  t = _mm_xor_si128(t, _mm_clmulepi64_si128(q, barrett, 0x10));
  const auto crc = static_cast<std::uint32_t>(_mm_cvtsi128_si32(t));
  return tableCRC(crc, p, n);
}

// Asked once: the answer does not change while the process runs.
bool processorFolds() {
  static const bool folds = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  }();
  return folds;
}
#endif

}  // namespace

BINTrailer readTrailer(std::string_view image) {
  const std::size_t at = image.size() - trailerSize;
  return {littleEndianWord(image, at), littleEndianWord(image, at + 4),
          littleEndianWord(image, at + 8)};
}

const std::array<std::uint32_t, 256>& firmwareCRCTable() { return crcTables[0]; }

std::uint32_t firmwareCRCByTable(std::string_view data) {
  return tableCRC(0, reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

std::optional<std::uint32_t> firmwareCRCByFolding(std::string_view data) {
#if defined(KELVRA_CARRYLESS_CRC)
  if (processorFolds()) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    return data.size() < 64 ? tableCRC(0, p, data.size()) : foldedCRC(p, data.size());
  }
#endif
  return std::nullopt;
}

std::uint32_t firmwareCRC(std::string_view data) {
  if (auto folded = firmwareCRCByFolding(data)) return *folded;
  return firmwareCRCByTable(data);
}

Result<release> inspectBIN(std::string_view image) {
  const std::size_t size = image.size();
  if (size != gatewayImageSize && size != arcImageSize) {
    return fail(format("Неверный размер BIN для прибора КЕЛВРА (%llu байт)",
                       static_cast<unsigned long long>(size)));
  }
  const auto [versionWord, pidWord, crcWord] = readTrailer(image);
  const std::string version = format("%u.%02X", versionWord >> 12, versionWord & 0xFFF);
  if (versionWord == 0 || !parseVersion(version).ok) {
    return fail(format("Некорректная версия в BIN (0x%08X)", versionWord));
  }
  if (imageSizeForPID(pidWord) != size) {
    return fail(format("Размер BIN не соответствует семейству PID %04X", pidWord));
  }
  const std::uint32_t computed = firmwareCRC(image.substr(0, size - sizeof crcWord));
  if (computed != crcWord) {
    return fail(
        format("CRC прошивки не совпадает (в BIN %08X, вычислено %08X)", crcWord, computed));
  }
  release identity;
  identity.pid = format("%04X", pidWord);
  identity.version = version;
  identity.size = static_cast<std::int32_t>(size);
  identity.sha256 = sha256Hex(image);
  identity.crc = format("%08X", crcWord);
  return identity;
}

Status matchesEntry(const release& identity, const release& entry, std::string_view devicePID) {
  if (identity.pid != devicePID || identity.pid != entry.pid) {
    return fail("PID файла " + identity.pid + " не совпадает с PID прибора " +
                std::string(devicePID));
  }
  if (compareVersions(identity.version, entry.version) != 0 || identity.size != entry.size ||
      entry.crc.empty() || !equalsIgnoreAsciiCase(identity.crc, entry.crc) ||
      !equalsIgnoreAsciiCase(identity.sha256, entry.sha256)) {
    return fail("BIN не совпадает с данными каталога");
  }
  return {};
}

Result<release> checkImage(const release& entry, std::string_view image) {
  auto identity = inspectBIN(image);
  if (!identity) return fail(identity.error());
  if (auto matched = matchesEntry(*identity, entry, entry.pid); !matched) {
    return fail(matched.error());
  }
  return identity;
}

}  // namespace kelvra
