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
      t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    }
  }
  return t;
}();

std::uint32_t bigEndianWord(const unsigned char* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

}  // namespace

BINTrailer readTrailer(std::string_view image) {
  const std::size_t at = image.size() - trailerSize;
  return {littleEndianWord(image, at), littleEndianWord(image, at + 4),
          littleEndianWord(image, at + 8)};
}

const std::array<std::uint32_t, 256>& firmwareCRCTable() { return crcTables[0]; }

// Most significant bit first, so the register lines up with the next four bytes read big-endian;
// each of the sixteen bytes then moves through as many zero bytes as follow it in the step.
std::uint32_t firmwareCRC(std::string_view data) {
  const auto& t = crcTables;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t n = data.size();
  std::uint32_t crc = 0;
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
