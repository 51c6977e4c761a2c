#include "base/pe_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "support/firmware.h"

namespace kelvra {
namespace {

using test::peBytes;

TEST(PEHeaderTest, ReadsTheMachineOrRefusesWithoutReadingPastTheBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::uint16_t> machine;
  };
  const Case cases[] = {
      {"x64", peBytes(0x80, machineAmd64, 0x200), machineAmd64},
      {"x86", peBytes(0x80, machineI386, 0x200), machineI386},
      {"file header ends with the bytes", peBytes(0x80, machineAmd64, 0x80 + 24), machineAmd64},
      {"PE header inside the DOS header", peBytes(0x10, machineI386, 0x100), machineI386},
      {"one byte short of the file header", peBytes(0x80, machineAmd64, 0x80 + 23), std::nullopt},
      {"offset past the end", peBytes(0x1000, machineAmd64, 0x200), std::nullopt},
      {"offset that would wrap round", peBytes(0xFFFFFFF0, machineAmd64, 0x200), std::nullopt},
      {"offset at the very end", peBytes(0x200, machineAmd64, 0x200), std::nullopt},
      {"no PE signature", peBytes(0x80, machineAmd64, 0x200, std::string_view("PE\0\1", 4)),
       std::nullopt},
      {"DOS header cut short", peBytes(0x80, machineAmd64, 0x200).substr(0, 63), std::nullopt},
      {"empty", "", std::nullopt},
      {"not MZ", "ZM" + peBytes(0x80, machineAmd64, 0x200).substr(2), std::nullopt},
      {"text", std::string(300, 'x'), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto header = readPEHeader(c.bytes);
    if (c.machine) {
      ASSERT_TRUE(header.has_value()) << c.name << ": " << header.error().message();
      EXPECT_EQ(header->machine, *c.machine) << c.name;
    } else {
      EXPECT_FALSE(header.has_value()) << c.name;
    }
  }
}

}  // namespace
}  // namespace kelvra
