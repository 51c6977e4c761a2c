/*
 * Builds firmware images, Windows executable headers and catalogs in memory from a few numbers,
 * the same bytes for the same arguments. An image ends in three words, version, PID and CRC, and
 * the CRC has to be written last because it covers the other two. Catalog entries are read back
 * from a finished image, so they agree with its bytes.
 */
#include "support/firmware.h"

#include <algorithm>
#include <cstdlib>

#include "device/identity.h"
#include "firmware/image.h"
#include "model/pid.h"

namespace kelvra::test {

// Stores the word little-endian, lowest byte first: 0x11223344 becomes 44 33 22 11. The caller
// makes sure that four bytes exist at `pos`.
void setWord(std::string& image, std::size_t pos, std::uint32_t word) {
  for (int i = 0; i < 4; ++i) image[pos + i] = static_cast<char>((word >> (8 * i)) & 0xFF);
}

// The CRC covers everything but its own four bytes, so call this again after any other change to
// an image that should stay valid.
void fixCRC(std::string& image) {
  setWord(image, image.size() - 4,
          firmwareCRC(std::string_view(image).substr(0, image.size() - 4)));
}

std::string makeImage(std::uint32_t pidWord, std::uint32_t versionWord, std::size_t size) {
  if (size == 0) size = imageSizeForPID(pidWord);
  std::string image(size, '\0');
  std::uint32_t x = pidWord * 2654435761u + versionWord;  // deterministic filler per image
  // Stops short of the 12 trailer bytes: a size of 16 fills bytes 0 to 3, then the words go to 4,
  // 8 and 12. Below 12 bytes there is no trailer and the image stays all zeros.
  for (std::size_t i = 0; i + 12 < size; ++i) {
    x = x * 1664525u + 1013904223u;
    image[i] = static_cast<char>(x >> 24);
  }
  if (size >= 12) {
    setWord(image, size - 12, versionWord);
    setWord(image, size - 8, pidWord);
    fixCRC(image);
  }
  return image;
}

release entryFor(const std::string& image) {
  auto identity = inspectBIN(image);
  if (!identity) std::abort();  // fixtures only describe valid images
  identity->file = identity->sha256 + ".bin";
  return *identity;
}

std::string peBytes(std::uint32_t offset, std::uint16_t machine, std::size_t length,
                    std::string_view signature) {
  // At least 64 bytes while building, so that the offset field at 0x3C to 0x3F fits; the final
  // resize cuts back to `length`.
  std::string bytes(std::max<std::size_t>(length, 64), '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  for (int i = 0; i < 4; ++i) bytes[0x3C + i] = static_cast<char>((offset >> (8 * i)) & 0xFF);
  // Comparing the offset first keeps the unsigned subtraction from wrapping. With 70 bytes, offset
  // 64 just leaves the 6 needed; offset 65 leaves 5 and nothing is written there.
  if (offset <= bytes.size() && bytes.size() - offset >= 6) {
    bytes.replace(offset, 4, signature);
    bytes[offset + 4] = static_cast<char>(machine & 0xFF);
    bytes[offset + 5] = static_cast<char>(machine >> 8);
  }
  bytes.resize(length);
  return bytes;
}

Ed25519KeyPair testKey(char fill) { return ed25519FromSeed(std::string(32, fill)); }

TimePoint at(const char* rfc3339) {
  auto t = parseRfc3339(rfc3339);
  if (!t) std::abort();
  return *toTimePoint(*t);
}

signedCatalog gatewayCatalog(std::vector<release> entries, const char* expiresAt) {
  signedCatalog c;
  c.schema = 2;
  c.releases = std::move(entries);
  c.family = std::string(familyGateways);
  c.channel = "test";
  c.expiresAt = *parseRfc3339(expiresAt);
  return c;
}

}  // namespace kelvra::test
