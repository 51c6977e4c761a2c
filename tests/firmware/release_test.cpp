/*
 * Checks the rules for a single firmware entry and the way it is written as JSON. The file name
 * and channel checks run on plain strings; the entry checks start from one valid gateway entry and
 * change one thing at a time, so a refusal points at the rule just broken. The JSON test compares
 * exact text, which fixes key order, escaping and the omission of empty fields.
 */
#include "firmware/release.h"

#include "firmware/release_json.h"

#include <gtest/gtest.h>

namespace kelvra {
namespace {

TEST(ValidBINName, ExtensionCharactersAndBlanks) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"UPDATE.BIN", true},
      {"прошивка 1.2.bin", true},
      {".bin", true},
      {"a.Bin", true},
      {" UPDATE.BIN", false},
      {"UPDATE.BIN ", false},
      {"UPDATE.BIN\xC2\xA0", false},
      {"dir/UPDATE.BIN", false},
      {"dir\\UPDATE.BIN", false},
      {"100%.bin", false},
      {"a#b.bin", false},
      {"a?.bin", false},
      {"c:x.bin", false},
      {"UPDATE.bin.txt", false},
      {"UPDATE", false},
      {"", false},
      {"a\r.bin", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validBINName(c.name), c.valid);
  }
  // The length is passed explicitly because a plain literal would end at the NUL: the check would
  // then see only "a" and refuse it for lacking an extension, leaving the control byte untested.
  EXPECT_FALSE(validBINName(std::string_view("a\0.bin", 6)));
}

TEST(ValidChannel, ExactLowerCase) {
  EXPECT_TRUE(validChannel("test"));
  EXPECT_TRUE(validChannel("production"));
  EXPECT_FALSE(validChannel("Test"));
  EXPECT_FALSE(validChannel(""));
}

release gatewayEntry() {
  return {"0801",
          "",
          "",
          "1.23",
          "x.bin",
          442368,
          "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
          "89A1897F"};
}

TEST(ValidReleases, GatewayAndArcRules) {
  struct Case {
    const char* name;
    void (*change)(release&);
    bool gateway;
    bool arc;
  } cases[] = {
      {"valid gateway entry", [](release&) {}, true, false},
      {"lower-case hex is accepted",
       [](release& e) {
         // Both checks on hexadecimal fields take either letter case here; a signed catalog is
         // stricter and refuses the same PID in lower case.
         e.pid = "080a";
         e.crc = "89a1897f";
       },
       true, false},
      {"model set", [](release& e) { e.model = "Orvell-QS-1"; }, false, false},
      {"revision set", [](release& e) { e.hardwareRevision = "A"; }, false, false},
      {"one byte short", [](release& e) { e.size = 442367; }, false, false},
      {"CRC of seven digits", [](release& e) { e.crc = "89A1897"; }, false, false},
      {"no CRC", [](release& e) { e.crc.clear(); }, false, false},
      {"malformed version", [](release& e) { e.version = "1.2.3"; }, false, false},
      {"short digest", [](release& e) { e.sha256.pop_back(); }, false, false},
      {"PID of no family", [](release& e) { e.pid = "0C00"; }, false, false},
      {"ARC entry",
       [](release& e) {
         e.pid = "0400";
         // The size is tied to the PID's family: 0x0400 needs 237568 bytes and 0x0801 needs
         // 442368. Changing only the PID, as the last row does, leaves an entry that neither check
         // accepts.
         e.size = 237568;
       },
       false, true},
      {"ARC PID with a gateway size", [](release& e) { e.pid = "0400"; }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    release e = gatewayEntry();
    c.change(e);
    EXPECT_EQ(validGatewayRelease(e), c.gateway);
    EXPECT_EQ(validArcRelease(e), c.arc);
  }
}

TEST(ReleaseJSON, KeyOrderAndOptionalKeys) {
  JsonWriter gateway;
  writeJson(gateway, gatewayEntry());
  EXPECT_EQ(
      gateway.text(),
      R"({"pid":"0801","version":"1.23","file":"x.bin","size":442368,)"
      R"("sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855","crc32":"89A1897F"})");
  JsonWriter sensor;
  // The empty PID and CRC must vanish from the output instead of appearing as empty strings. The
  // writer does not judge the entry: the two-character digest goes out as given.
  writeJson(sensor, release{"", "Orvell-QS-1", "A<1>", "1.2.3", "s.bin", 10, "ab", ""});
  EXPECT_EQ(sensor.text(),
            R"({"model":"Orvell-QS-1","hardware_revision":"A\u003c1\u003e","version":"1.2.3",)"
            R"("file":"s.bin","size":10,"sha256":"ab"})");
}

}  // namespace
}  // namespace kelvra
