#include "base/pe_header.h"

#include <cstddef>

#include "base/bytes.h"

namespace kelvra {

namespace {

constexpr std::size_t dosHeaderSize = 64;
constexpr std::size_t peOffsetAt = 0x3C;
constexpr std::size_t signatureSize = 4;
constexpr std::size_t fileHeaderSize = 20;

}  // namespace

Result<PeHeader> readPEHeader(std::string_view bytes) {
  if (bytes.size() < dosHeaderSize || bytes.substr(0, 2) != "MZ") {
    return fail("Нет заголовка MZ программы Windows");
  }
  PeHeader header;
  header.offset = littleEndianWord(bytes, peOffsetAt);
  // Compared as sizes, so that an offset near 2^32 cannot wrap around the length.
  const std::size_t offset = header.offset;
  if (offset > bytes.size() || bytes.size() - offset < signatureSize + fileHeaderSize) {
    return fail("Заголовок PE программы Windows за пределами файла");
  }
  if (bytes.substr(offset, signatureSize) != std::string_view("PE\0\0", signatureSize)) {
    return fail("Нет подписи PE программы Windows");
  }
  header.machine = littleEndianHalf(bytes, offset + signatureSize);
  return header;
}

}  // namespace kelvra
