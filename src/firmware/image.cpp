#include "firmware/image.h"

#include <cstdio>

#include "base/bytes.h"
#include "base/crypto.h"
#include "base/text.h"
#include "model/pid.h"
#include "model/version.h"

namespace kelvra {

namespace {

template <typename... Args>
std::string format(const char* pattern, Args... args) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, pattern, args...);
  return buffer;
}

}  // namespace

const std::array<std::uint32_t, 256>& firmwareCRCTable() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t crc = i << 24;
      for (int bit = 0; bit < 8; ++bit) {
        crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
      }
      t[i] = crc;
    }
    return t;
  }();
  return table;
}

namespace {

constexpr std::uint32_t crcPolynomial = 0x04C11DB7u;

std::uint32_t crcBytes(std::uint32_t crc, std::string_view data) {
  const auto& table = firmwareCRCTable();
  for (unsigned char b : data) crc = table[((crc >> 24) ^ b) & 0xFF] ^ (crc << 8);
  return crc;
}

// a·b modulo the polynomial, both as polynomials with x^31 in the top bit.
std::uint32_t multiplyMod(std::uint32_t a, std::uint32_t b) {
  std::uint32_t r = 0;
  for (int i = 31; i >= 0; --i) {
    r = (r & 0x80000000u) ? (r << 1) ^ crcPolynomial : r << 1;
    if ((b >> i) & 1u) r ^= a;
  }
  return r;
}

// x^(8·bytes) modulo the polynomial.
std::uint32_t shiftFactor(std::size_t bytes) {
  std::uint32_t result = 1;
  std::uint32_t base = 0x100;  // x^8
  for (; bytes != 0; bytes >>= 1) {
    if (bytes & 1u) result = multiplyMod(result, base);
    base = multiplyMod(base, base);
  }
  return result;
}

}  // namespace

// With initial value 0 and no final XOR, crc(A·B) = crc(A)·x^(8|B|) + crc(B) modulo the
// polynomial. Four quarters run byte by byte through the table side by side, so the processor
// overlaps their table look-ups, and are joined that way at the end.
std::uint32_t firmwareCRC(std::string_view data) {
  constexpr std::size_t lanes = 4;
  const std::size_t quarter = data.size() / lanes;
  if (quarter < 64) return crcBytes(0, data);
  const auto& table = firmwareCRCTable();
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  std::uint32_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
  for (std::size_t i = 0; i < quarter; ++i) {
    c0 = table[((c0 >> 24) ^ p[i]) & 0xFF] ^ (c0 << 8);
    c1 = table[((c1 >> 24) ^ p[quarter + i]) & 0xFF] ^ (c1 << 8);
    c2 = table[((c2 >> 24) ^ p[2 * quarter + i]) & 0xFF] ^ (c2 << 8);
    c3 = table[((c3 >> 24) ^ p[3 * quarter + i]) & 0xFF] ^ (c3 << 8);
  }
  c3 = crcBytes(c3, data.substr(lanes * quarter));  // the last quarter's few extra bytes
  const std::uint32_t factor = shiftFactor(quarter);
  std::uint32_t crc = multiplyMod(c0, factor) ^ c1;
  crc = multiplyMod(crc, factor) ^ c2;
  return multiplyMod(crc, shiftFactor(data.size() - 3 * quarter)) ^ c3;
}

Result<release> inspectBIN(std::string_view image) {
  const std::size_t size = image.size();
  if (size != 442368 && size != 237568) {
    return fail(format("Неверный размер BIN для прибора КЕЛВРА (%llu байт)",
                       static_cast<unsigned long long>(size)));
  }
  const std::uint32_t versionWord = littleEndianWord(image, size - 12);
  const std::uint32_t pidWord = littleEndianWord(image, size - 8);
  const std::uint32_t crcWord = littleEndianWord(image, size - 4);
  const std::string version = format("%u.%02X", versionWord >> 12, versionWord & 0xFFF);
  if (versionWord == 0 || !parseVersion(version).ok) {
    return fail(format("Некорректная версия в BIN (0x%08X)", versionWord));
  }
  if (imageSizeForPID(pidWord) != size) {
    return fail(format("Размер BIN не соответствует семейству PID %04X", pidWord));
  }
  const std::uint32_t computed = firmwareCRC(image.substr(0, size - 4));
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

Status matchesEntry(const release& identity, const release& entry) {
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
  if (identity->pid != entry.pid) {
    return fail("PID файла " + identity->pid + " не совпадает с PID прибора " + entry.pid);
  }
  if (auto matched = matchesEntry(*identity, entry); !matched) return fail(matched.error());
  return identity;
}

}  // namespace kelvra
