/*
 * Tests the firmware CRC and the reading of image files that relies on it. A slow bit-by-bit CRC
 * is first tied to known values and then serves as the yardstick for the chosen, table-driven and
 * folding computations, which run through one parameterised suite. The later tests build images
 * with makeImage, spoil one property at a time and compare the identity or the refusal message.
 * The last twelve bytes of an image hold three words: version, PID and CRC, the CRC covering what
 * precedes it.
 */
#include "firmware/image.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "support/firmware.h"
#include "support/fixtures.h"

namespace kelvra {
namespace {

using test::HasMessage;
using test::IsOk;
using test::makeImage;
using test::setWord;

// Bit by bit, as the definition reads: each bit of the message, a byte's top bit first, meets the
// register's top bit, and a one shifted out takes the polynomial away.
std::uint32_t referenceCRC(std::string_view data) {
  // The register starts at zero and is returned without a final inversion, so an empty message
  // gives 0.
  std::uint32_t crc = 0;
  for (unsigned char byte : data) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool out = (((crc >> 31) ^ (byte >> bit)) & 1) != 0;
      // For the single byte 1, seven zero bits leave the register at 0, then the last bit makes
      // out true and the result is 0x04C11DB7, the polynomial itself.
      crc = (crc << 1) ^ (out ? 0x04C11DB7u : 0u);
    }
  }
  return crc;
}

// Repeatable test data: the same seed gives the same bytes, so a failure can be reproduced. The
// multiplication wraps modulo 2 to the 32nd, and the top byte is used because the low bits of such
// a generator repeat after short periods.
std::string pseudoRandomBytes(std::size_t length, std::uint32_t seed) {
  std::string data(length, '\0');
  for (char& b : data) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<char>(seed >> 24);
  }
  return data;
}

// The CRC of "123456789", the customary check value; the bit-wise definition gives it too.
constexpr std::uint32_t checkValue = 0x89A1897Fu;

// Has to hold before agreement with referenceCRC means anything in the tests below.
TEST(FirmwareCRC, TheDefinitionGivesTheCheckValue) {
  EXPECT_EQ(referenceCRC("123456789"), checkValue);
  // The table's first entries, known apart from the definition: the polynomial itself for 1.
  EXPECT_EQ(firmwareCRCTable()[1], 0x04C11DB7u);
  EXPECT_EQ(firmwareCRCTable()[255], 0xB1F740B4u);
}

TEST(FirmwareCRC, TheTableHoldsTheCRCOfEachByte) {
  for (unsigned b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    // With the register starting at zero, the CRC of a one-byte message is exactly the table entry
    // for that byte.
    EXPECT_EQ(firmwareCRCTable()[b], referenceCRC(std::string(1, static_cast<char>(b))));
  }
}

// Each way of computing the CRC, and the one firmwareCRC chooses; the folding one is skipped on
// a processor without carry-less multiplication.
struct Computation {
  // Also becomes the suffix of the test name, so it must consist of characters GoogleTest accepts
  // there: letters, digits or underscores.
  const char* name;
  // Returns an empty optional when the processor cannot run this computation; the other two wrap
  // their plain result to fit the same signature.
  std::optional<std::uint32_t> (*crc)(std::string_view data);
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failures instead of
// the raw bytes of the struct.
void PrintTo(const Computation& c, std::ostream* os) { *os << c.name; }

class FirmwareCRCComputation : public testing::TestWithParam<Computation> {
 protected:
  void SetUp() override {
    // An empty message is enough to ask whether the computation is available: an available one
    // returns 0, which is still an engaged optional.
    if (!GetParam().crc("")) GTEST_SKIP() << "this processor has no carry-less multiplication";
  }
  // SetUp has already skipped the unavailable case. The fallback of all ones avoids reading an
  // empty optional if a later call returned nothing.
  static std::uint32_t crc(std::string_view data) { return GetParam().crc(data).value_or(~0u); }
};

INSTANTIATE_TEST_SUITE_P(
    Each, FirmwareCRCComputation,
    testing::Values(Computation{"Chosen",
                                [](std::string_view data) -> std::optional<std::uint32_t> {
                                  return firmwareCRC(data);
                                }},
                    Computation{"Table",
                                [](std::string_view data) -> std::optional<std::uint32_t> {
                                  return firmwareCRCByTable(data);
                                }},
                    Computation{"Folding", firmwareCRCByFolding}),
    [](const testing::TestParamInfo<Computation>& info) { return std::string(info.param.name); });

TEST_P(FirmwareCRCComputation, CheckValue) {
  // Nine bytes are fewer than one sixteen-byte step, so this says nothing about the lanes; the
  // longer inputs below do that.
  EXPECT_EQ(crc("123456789"), checkValue);
  EXPECT_EQ(crc(""), 0u);
}

// Every length up to past a thousand: each rest after the sixteen-byte steps and the four
// 16-byte lanes, and each number of single blocks between the lanes and the byte-wise rest.
TEST_P(FirmwareCRCComputation, AgreesWithTheDefinitionAtEveryShortLength) {
  const std::string data = pseudoRandomBytes(1100, 12345);
  for (std::size_t length = 0; length <= data.size(); ++length) {
    SCOPED_TRACE(length);
    const std::string_view prefix = std::string_view(data).substr(0, length);
    // ASSERT stops at the first length that disagrees, which is the shortest failing one, instead
    // of reporting up to 1101 failures.
    ASSERT_EQ(crc(prefix), referenceCRC(prefix));
  }
}

TEST_P(FirmwareCRCComputation, AgreesWithTheDefinitionOnImages) {
  const std::string image = makeImage(0x0801, 0x1023);
  EXPECT_EQ(crc(image), referenceCRC(image));
  const std::string ones(442368, '\xFF');
  EXPECT_EQ(crc(ones), referenceCRC(ones));
}

// The lengths sit on the borders between 64-byte rounds, 16-byte blocks and the byte-wise rest.
// For example, 1000 is 15 rounds of 64, which leaves 40: two blocks of 16 and 8 single bytes.
TEST_P(FirmwareCRCComputation, AgreesWithTheDefinitionAtEachLengthAndOffset) {
  struct Case {
    const char* name;
    std::size_t length;
  } cases[] = {
      {"nothing", 0},
      {"one byte", 1},
      {"a byte short of a sixteen-byte step", 15},
      {"one sixteen-byte step", 16},
      {"a byte short of the four lanes", 63},
      {"the four lanes' first load and nothing else", 64},
      {"the four lanes and a byte after them", 65},
      {"a byte short of a second round of the lanes", 127},
      {"two rounds of the lanes, no rest", 128},
      {"three single blocks after the lanes and a 15-byte rest", 255},
      {"four rounds of the lanes", 256},
      {"lanes, two single blocks and an eight-byte rest", 1000},
      {"odd size", 4099},
      {"ARC image without its CRC word", 237564},
      {"ARC image", 237568},
      {"a gateway image without its CRC word", 442364},
      {"gateway image", 442368},
      {"odd size past a gateway image", 442371},
  };
  // Misaligned starts: loads that must not assume 16-byte alignment.
  const std::size_t offsets[] = {0, 1, 3, 7};
  // Seven spare bytes let the longest case start at offset 7 and still have its full length.
  // substr would otherwise shorten it silently, and both sides would agree on the wrong length.
  const std::string buffer = pseudoRandomBytes(442371 + 7, 2654435761u);
  for (const Case& c : cases) {
    for (std::size_t offset : offsets) {
      SCOPED_TRACE(testing::Message() << c.name << " at offset " << offset);
      const std::string_view data = std::string_view(buffer).substr(offset, c.length);
      EXPECT_EQ(crc(data), referenceCRC(data));
    }
  }
}

// The low twelve bits of the version word are three decimal digits, one per nibble, and the bits
// above them are a binary major number. So 0x2105 reads as 2.105 and 0x1005 as 1.05, the minor
// part keeping at least two digits, and 0xFFFFF099 as 0xFFFFF, or 1048575, followed by 99.
TEST(InspectBIN, IdentityOfValidImages) {
  struct Case {
    const char* name;
    std::uint32_t pid;
    std::uint32_t versionWord;
    const char* pidText;
    const char* version;
    std::int32_t size;
  } cases[] = {
      {"gateway 1.15", 0x0801, 0x1015, "0801", "1.15", 442368},
      {"gateway 1.05 keeps its zero", 0x0BFF, 0x1005, "0BFF", "1.05", 442368},
      {"three BCD digits", 0x0800, 0x2105, "0800", "2.105", 442368},
      {"ARC image", 0x0400, 0x3010, "0400", "3.10", 237568},
      {"large major", 0x07FF, 0xFFFFF099, "07FF", "1048575.99", 237568},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = makeImage(c.pid, c.versionWord);
    auto got = inspectBIN(image);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(got->pid, c.pidText);
    EXPECT_EQ(got->version, c.version);
    EXPECT_EQ(got->size, c.size);
    EXPECT_EQ(got->sha256, sha256Hex(image));
    // Eight hexadecimal digits and the terminator.
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X",
                  firmwareCRC(std::string_view(image).substr(0, image.size() - 4)));
    EXPECT_EQ(got->crc, crc);
    // The image does not carry these fields, so they stay empty for the catalog to supply.
    EXPECT_TRUE(got->model.empty() && got->hardwareRevision.empty() && got->file.empty());
  }
}

// A nibble such as the A in 0x100A is no decimal digit and makes the version invalid. The size
// must fit the PID's family, and the whole PID word counts: 0x10800 is refused although its low
// sixteen bits, 0x0800, are a gateway PID. The third argument of makeImage forces a size that the
// PID would not give.
TEST(InspectBIN, RefusesInOrder) {
  const std::string good = makeImage(0x0801, 0x1023);
  struct Case {
    const char* name;
    std::string image;
    const char* message;
  } cases[] = {
      {"empty input", "", "Неверный размер BIN для прибора КЕЛВРА (0 байт)"},
      {"one byte short", good.substr(1), "Неверный размер BIN для прибора КЕЛВРА (442367 байт)"},
      {"version word 0", makeImage(0x0801, 0), "Некорректная версия в BIN (0x00000000)"},
      {"minor nibble above 9", makeImage(0x0801, 0x100A), "Некорректная версия в BIN (0x0000100A)"},
      {"hex letters in the minor part", makeImage(0x0801, 0x10FF),
       "Некорректная версия в BIN (0x000010FF)"},
      {"ARC PID in a gateway-sized image", makeImage(0x0400, 0x1023, 442368),
       "Размер BIN не соответствует семейству PID 0400"},
      {"PID with a bit above the family", makeImage(0x10800, 0x1023, 442368),
       "Размер BIN не соответствует семейству PID 10800"},
      {"gateway PID in an ARC-sized image", makeImage(0x0801, 0x1023, 237568),
       "Размер BIN не соответствует семейству PID 0801"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(inspectBIN(c.image), HasMessage(c.message));
  }
}

TEST(InspectBIN, CRCCoversTheTrailerWordsAndNamesBothValues) {
  std::string image = makeImage(0x0801, 0x1023);
  const std::uint32_t crc = firmwareCRC(std::string_view(image).substr(0, image.size() - 4));
  std::string flipped = image;
  // Changes one bit of the stored CRC and leaves the covered bytes alone, so the message must show
  // the stored value first and the unchanged computed one second.
  setWord(flipped, flipped.size() - 4, crc ^ 1);
  char expected[128];
  std::snprintf(expected, sizeof expected, "CRC прошивки не совпадает (в BIN %08X, вычислено %08X)",
                crc ^ 1, crc);
  EXPECT_THAT(inspectBIN(flipped), HasMessage(expected));

  std::string otherPid = image;
  setWord(otherPid, otherPid.size() - 8, 0x0802);  // still a gateway: only the CRC can tell
  ASSERT_FALSE(inspectBIN(otherPid).has_value());
  EXPECT_TRUE(inspectBIN(otherPid).error().message().starts_with("CRC прошивки не совпадает"));
  std::string otherVersion = image;
  // 0x1024 is itself a well-formed version, 1.24, so it takes the CRC to notice the change.
  setWord(otherVersion, otherVersion.size() - 12, 0x1024);
  ASSERT_FALSE(inspectBIN(otherVersion).has_value());
  EXPECT_TRUE(inspectBIN(otherVersion).error().message().starts_with("CRC прошивки не совпадает"));
}

TEST(CheckImage, TheImageMustBeTheEntrys) {
  const std::string image = makeImage(0x0801, 0x1023);
  const release entry = test::entryFor(image);
  auto identity = checkImage(entry, image);
  ASSERT_THAT(identity, IsOk());
  EXPECT_EQ(identity->sha256, entry.sha256);

  struct Case {
    const char* name;
    // Applied to a fresh copy of the matching entry, so that one case does not carry its change
    // into the next.
    void (*change)(release&);
    const char* message;
  } cases[] = {
      {"entry of another PID", [](release& e) { e.pid = "0802"; },
       "PID файла 0801 не совпадает с PID прибора 0802"},
      {"entry of another version", [](release& e) { e.version = "1.24"; },
       "BIN не совпадает с данными каталога"},
      {"entry without CRC", [](release& e) { e.crc.clear(); },
       "BIN не совпадает с данными каталога"},
      {"CRC and digest in other letter cases",
       [](release& e) {
         for (char& ch : e.crc)
           ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
         for (char& ch : e.sha256)
           ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    release e = entry;
    c.change(e);
    const auto got = checkImage(e, image);
    if (c.message == nullptr) {
      EXPECT_THAT(got, IsOk());
    } else {
      EXPECT_THAT(got, HasMessage(c.message));
    }
  }
  // An image that is malformed in itself is refused with inspectBIN's sentence, not as a mismatch
  // with the entry.
  EXPECT_THAT(checkImage(entry, image.substr(1)),
              HasMessage("Неверный размер BIN для прибора КЕЛВРА (442367 байт)"));
}

}  // namespace
}  // namespace kelvra
