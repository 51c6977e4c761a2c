/*
 * Covers the reading and ordering of two-part versions and the sorting of PIDs into families with
 * their image sizes. Each table puts valid values next to near misses, and the rejected ones must
 * give a defined neutral result: version 0.0, no family, size 0.
 */
#include <gtest/gtest.h>

#include "model/pid.h"
#include "model/version.h"

namespace kelvra {
namespace {

// Takes one to seven digits, a dot and one to three digits, with nothing around them. A rejected
// text must leave both numbers at zero.
TEST(ParseVersion, AcceptsOnlyMajorDotMinor) {
  struct Case {
    const char* text;
    bool ok;
    int major;
    int minor;
  } cases[] = {
      {"1.05", true, 1, 5},        {"1.5", true, 1, 5},
      {"0000001.001", true, 1, 1}, {"9999999.999", true, 9999999, 999},
      {"1.0005", false, 0, 0},     {"12345678.1", false, 0, 0},
      {"1.2.3", false, 0, 0},      {"v1.2", false, 0, 0},
      {".5", false, 0, 0},         {"1.", false, 0, 0},
      {"", false, 0, 0},           {"1.2\n", false, 0, 0},
      {" 1.2", false, 0, 0},       {"1,2", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ParsedVersion v = parseVersion(c.text);
    EXPECT_EQ(v.ok, c.ok);
    EXPECT_EQ(v.major, c.major);
    EXPECT_EQ(v.minor, c.minor);
  }
}

// The parts compare as numbers, so 1.10 is above 1.9 and 1.05 equals 1.5. A malformed text counts
// as 0.0: "1.2.3" equals "0.0" and an empty text is below "0.1".
TEST(CompareVersions, OrdersNumericallyNotTextually) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"1.05", "1.5", 0}, {"1.10", "1.9", 1}, {"2.0", "1.999", 1}, {"1.9", "1.10", -1},
      {"junk", "0.0", 0}, {"", "0.1", -1},    {"10.0", "9.99", 1}, {"1.2.3", "0.0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const int got = compareVersions(c.a, c.b);
    // Reduces the result to -1, 0 or 1, as only its sign is compared.
    EXPECT_EQ((got > 0) - (got < 0), c.sign);
  }
}

TEST(PidFamilies, RangesLookAtTheWholeValue) {
  struct Case {
    const char* pid;
    bool gateway;
    bool arc;
    std::uint32_t imageSize;
  } cases[] = {
      {"0800", true, false, 442368},  {"0BFF", true, false, 442368}, {"0bff", true, false, 442368},
      {"0400", false, true, 237568},  {"07FF", false, true, 237568}, {"0C00", false, false, 0},
      {"03FF", false, false, 0},      {"1800", false, false, 0},     {"10800", false, false, 0},
      {"", false, false, 0},          {"0x800", false, false, 0},    {"-800", false, false, 0},
      {"FFFFFFFFF", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pid);
    // "10800" must not be cut to its low 16 bits, which would be 0x0800 and pass as a gateway.
    // Nine digits do not fit into 32 bits and must not land in a family either.
    const std::uint32_t value = pidValue(c.pid);
    EXPECT_EQ(gatewayPID(value), c.gateway);
    EXPECT_EQ(arcPID(value), c.arc);
    EXPECT_EQ(imageSizeForPID(value), c.imageSize);
  }
}

}  // namespace
}  // namespace kelvra
