// Executables from the network: the PE header reader sees the bytes of a downloaded update
// before anything else does. Whatever the input, it reads only within it (the sanitizers watch),
// and what it accepts is what the bytes say: the signature at the offset the DOS header names,
// the machine word after it, and the file header within the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/pe_header.h"
#include "fuzz_support.h"

using kelvra::violated;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto header = kelvra::readPEHeader(input);
  if (!header) return 0;
  if (size < 64 || input.substr(0, 2) != "MZ") violated("accepted without a DOS header");
  const std::uint32_t offset = static_cast<std::uint32_t>(data[0x3C]) |
                               (static_cast<std::uint32_t>(data[0x3D]) << 8) |
                               (static_cast<std::uint32_t>(data[0x3E]) << 16) |
                               (static_cast<std::uint32_t>(data[0x3F]) << 24);
  if (header->offset != offset) violated("another offset than the DOS header's");
  if (static_cast<std::uint64_t>(offset) + 24 > size) violated("file header beyond the input");
  if (input.substr(offset, 4) != std::string_view("PE\0\0", 4)) violated("no signature");
  const auto machine = static_cast<std::uint16_t>(data[offset + 4] | (data[offset + 5] << 8));
  if (header->machine != machine) violated("another machine than the file header's");
  return 0;
}
