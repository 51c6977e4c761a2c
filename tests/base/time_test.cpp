#include "base/time.h"

#include <gtest/gtest.h>

namespace kelvra {
namespace {

TEST(Rfc3339, ParsesAndWritesBack) {
  struct Case {
    const char* text;
    long long unixSeconds;
    long long nanos;
    const char* written;  // nullptr: written back unchanged
  } cases[] = {
      {"2026-01-01T00:00:00Z", 1767225600, 0, nullptr},
      {"2026-01-01T03:00:00+03:00", 1767225600, 0, nullptr},
      {"2025-12-31T20:30:00-03:30", 1767225600, 0, nullptr},
      {"2026-01-01T00:00:00.500Z", 1767225600, 500000000, "2026-01-01T00:00:00.5Z"},
      {"2026-01-01T00:00:00.000000001Z", 1767225600, 1, nullptr},
      {"2026-01-01T00:00:00.0Z", 1767225600, 0, "2026-01-01T00:00:00Z"},
      {"2024-02-29T23:59:59+00:00", 1709251199, 0, "2024-02-29T23:59:59Z"},
      {"1969-12-31T23:59:59Z", -1, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto t = parseRfc3339(c.text);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->seconds.time_since_epoch().count(), c.unixSeconds);
    EXPECT_EQ(t->nanos, c.nanos);
    EXPECT_EQ(formatRfc3339(*t), c.written ? c.written : c.text);
  }
}

// Far years do not fit 64-bit nanoseconds; they must neither wrap nor be refused.
TEST(Rfc3339, WholeYearRangeKeepsItsOrder) {
  const TimePoint now = *toTimePoint(*parseRfc3339("2026-01-01T00:00:00Z"));
  struct Case {
    const char* text;
    bool after;
  } cases[] = {
      {"9999-12-31T23:59:59Z", true},           {"2262-04-11T23:47:17Z", true},
      {"2262-04-11T23:47:16.854775808Z", true}, {"1600-01-01T00:00:00Z", false},
      {"0000-01-01T00:00:00+23:59", false},     {"2026-01-01T00:00:00.000000001Z", true},
      {"2026-01-01T00:00:00Z", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto t = parseRfc3339(c.text);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(isAfter(*t, now), c.after);
    EXPECT_EQ(formatRfc3339(*t), c.text);
  }
  EXPECT_FALSE(toTimePoint(*parseRfc3339("9999-12-31T23:59:59Z")).has_value());
  EXPECT_FALSE(toTimePoint(*parseRfc3339("1600-01-01T00:00:00Z")).has_value());
}

TEST(Rfc3339, RefusesOtherForms) {
  for (const char* text :
       {"2026-01-01", "2026-01-01 00:00:00Z", "2026-01-01t00:00:00Z", "2026-01-01T00:00:00z",
        "2026-01-01T00:00:00", "2026-02-30T00:00:00Z", "2026-01-01T24:00:00Z",
        "2026-01-01T00:00:60Z", "2026-01-01T00:00:00.Z", "2026-01-01T00:00:00.1234567890Z",
        "2026-01-01T00:00:00+24:00", "2026-01-01T00:00:00+0300", "2026-01-01T00:00:00Z ",
        "+2026-01-01T00:00:00Z"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseRfc3339(text).has_value());
  }
}

}  // namespace
}  // namespace kelvra
