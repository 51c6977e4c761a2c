/*
 * Checks how a device's version, serial number and PID are recovered from a settings text and from
 * the names of marker files. The settings parser is fed strings in memory through
 * settingsIdentity, while readSettings and readMarkers run against real files in scratch folders.
 * Both parsers are driven by tables in which a null first expectation selects the error branch;
 * there the message is compared, then the error identity that identityOf pairs with it. The
 * success branch also asserts that whatever the source can't supply stays empty, such as the PID
 * of a settings identity.
 */
#include "device/identity.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/read.h"
#include "support/fixtures.h"

namespace kelvra {
namespace {

using test::HasError;
using test::HasMessage;
using test::IsOk;

// identityOf selects by these texts, so they must stay distinct: if two were equal, the earlier
// branch would answer for both.
constexpr const char* noVersionOrSerial = "В SETTINGS.TXT нет версии или серийного номера";
constexpr const char* differentVersions = "В SETTINGS.TXT указаны разные версии";
constexpr const char* differentSerials = "В SETTINGS.TXT указаны разные серийные номера";
constexpr const char* markersConflict = "На диске данных найдены противоречивые сведения о приборе";
constexpr const char* markersIncomplete =
    "На диске данных нет PID, серийного номера или версии прибора";

// The identity a caller branches on for each of the sentences above.
const ErrorIdentity& identityOf(std::string_view message) {
  // With a string_view on the left, == compares characters rather than pointers, so equal text
  // held elsewhere matches too.
  if (message == noVersionOrSerial) return errSettingsIncomplete;
  if (message == differentVersions) return errSettingsVersions;
  if (message == differentSerials) return errSettingsSerials;
  if (message == markersConflict) return errMarkersConflict;
  // Any text not matched above lands here, so a new sentence needs its own branch or its cases are
  // checked against the wrong identity.
  return errMarkersIncomplete;
}

// Dots are dropped from a serial before its digits count: 12345678.90 gives ten and passes,
// 12345678.9 gives nine and is refused, 12345678.901 gives eleven and passes. Repeated keys are
// compared as text, so 1.5 and 1.05 conflict. Order matters for blanks: an empty serial before a
// real one is passed over, but after it counts as a different serial.
TEST(SettingsIdentity, ReadsVersionAndSerial) {
  struct Case {
    const char* name;
    // The BOM in the first row is a literal of its own because a hex escape takes every hex digit
    // that follows, and the key after it starts with f.
    std::string bytes;
    const char* version;  // nullptr: an error is expected
    const char* serial;
    const char* error;
  } cases[] = {
      {"BOM, CR LF and lower-case keys",
       "\xEF\xBB\xBF"
       "fw_version = 1.23\r\nserial_num=12345678.90\r\n",
       "1.23", "1234567890", nullptr},
      {"both version keys agreeing", "FW_VERSION=1.2\nMAINFW_VERSION=1.2\nSERIAL_NUM=1234567890",
       "1.2", "1234567890", nullptr},
      {"both version keys differing", "FW_VERSION=1.2\nMAINFW_VERSION=1.3\nSERIAL_NUM=1234567890",
       nullptr, nullptr, differentVersions},
      {"equal by number is still a conflict",
       "FW_VERSION=1.5\nFW_VERSION=1.05\nSERIAL_NUM=1234567890", nullptr, nullptr,
       differentVersions},
      {"serial then empty serial", "FW_VERSION=1.2\nSERIAL_NUM=1234567890\nSERIAL_NUM=", nullptr,
       nullptr, differentSerials},
      {"empty serial then serial", "FW_VERSION=1.2\nSERIAL_NUM=\nSERIAL_NUM=1234567890", "1.2",
       "1234567890", nullptr},
      {"nine-digit serial", "FW_VERSION=1.2\nSERIAL_NUM=123456789", nullptr, nullptr,
       noVersionOrSerial},
      {"dotted serial with one digit after the dot", "FW_VERSION=1.2\nSERIAL_NUM=12345678.9",
       nullptr, nullptr, noVersionOrSerial},
      {"eleven-digit dotted serial", "FW_VERSION=1.2\nSERIAL_NUM=12345678.901", "1.2",
       "12345678901", nullptr},
      {"three-number version", "FW_VERSION=1.2.3\nSERIAL_NUM=1234567890", nullptr, nullptr,
       noVersionOrSerial},
      {"missing serial", "FW_VERSION=1.2\n", nullptr, nullptr, noVersionOrSerial},
      {"empty file", "", nullptr, nullptr, noVersionOrSerial},
      {"only the first = separates", "NAME=a=b\nFW_VERSION=1.2\nSERIAL_NUM=1234567890", "1.2",
       "1234567890", nullptr},
      {"a value holding = is compared whole",
       "FW_VERSION=1.2\nSERIAL_NUM=1234567890\nSERIAL_NUM==1", nullptr, nullptr, differentSerials},
      {"lines without = and other keys are ignored",
       "[main]\nNTP_SERVER=pool\nFW_VERSION=1.2\nSERIAL_NUM=1234567890", "1.2", "1234567890",
       nullptr},
      {"a BOM in a file of fewer than three bytes is not skipped", "\xEF\xBB", nullptr, nullptr,
       noVersionOrSerial},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The root is not opened here; the bytes are passed directly and the string is only expected
    // back in setsRoot.
    auto got = settingsIdentity(c.bytes, "E:\\");
    if (c.version == nullptr) {
      EXPECT_THAT(got, HasMessage(c.error));
      EXPECT_THAT(got, HasError(identityOf(c.error)));
      continue;
    }
    // ASSERT_THAT leaves the whole test, so rows after a failed one are not run. Without it, got->
    // would be used on a result that holds no value.
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(got->version, c.version);
    EXPECT_EQ(got->serial, c.serial);
    EXPECT_EQ(got->setsRoot, "E:\\");
    EXPECT_EQ(got->pid, "");
    EXPECT_EQ(got->dataRoot, "");
  }
}

TEST(ReadSettings, RefusesAFileOverTheLimitAndMissingFiles) {
  test::ScratchDir dir;
  const std::string root = dir.folder("sets");
  std::string big = "FW_VERSION=1.2\nSERIAL_NUM=1234567890\n";
  // The spaces follow the last newline, so they form a line without = that the parser ignores, and
  // the serial above keeps its ten digits. The size is exactly 65536 bytes, the largest accepted.
  big.resize(65536, ' ');
  test::writeSettings(root, big);
  EXPECT_THAT(readSettings(root), IsOk());
  // One more byte makes 65537, the smallest size that is refused.
  big.push_back(' ');
  test::writeSettings(root, big);
  EXPECT_THAT(readSettings(root), HasError(errFileTooLarge));

  // With no settings file the error comes from the system, unlike an empty text, which is parsed
  // and then reported as incomplete.
  auto missing = readSettings(dir.folder("empty"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().systemKind(), SystemErrorKind::none);
}

// A name that begins like a marker but is malformed, such as a CRC of seven digits, is a conflict,
// as are two differing values. A missing marker, or a well-formed one with an unusable value such
// as PID 0C00, is reported as incomplete instead.
TEST(ReadMarkers, ReadsIdentityFromFileNames) {
  struct Case {
    const char* name;
    // A directory listing need not follow the order of creation, so no row may rely on the order
    // of its names.
    std::vector<std::string> files;
    const char* pid;  // nullptr: an error is expected
    const char* serial;
    const char* version;
    // Eight upper-case hex digits without prefix: "crc32 0x89a1897f" gives 89A1897F. The marker is
    // optional, and its absence leaves an empty string.
    const char* crc;
    const char* error;
  } cases[] = {
      {"plain markers without CRC",
       {"PID 0801", "VER 1.23", "12345678.901"},
       "0801",
       "12345678901",
       "1.23",
       "",
       nullptr},
      {"lower case, blanks and 0x CRC",
       {" pid 080a ", "ver 1.5", "1234567890", "crc32 0x89a1897f"},
       "080A",
       "1234567890",
       "1.5",
       "89A1897F",
       nullptr},
      {"CRC without 32",
       {"PID 0801", "VER 1.5", "1234567890", "CRC 89A1897F"},
       "0801",
       "1234567890",
       "1.5",
       "89A1897F",
       nullptr},
      {"other files are ignored",
       {"PID 0801", "VER 1.5", "1234567890", "readme.txt", "LOG"},
       "0801",
       "1234567890",
       "1.5",
       "",
       nullptr},
      {"equal repeats are fine",
       {"PID 0801", "pid 0801", "VER 1.5", "1234567890", "12345678.90"},
       "0801",
       "1234567890",
       "1.5",
       "",
       nullptr},
      {"marker with an extension",
       {"PID 0801.TXT", "VER 1.5", "1234567890"},
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       markersConflict},
      {"two PIDs",
       {"PID 0801", "PID 0802", "VER 1.5", "1234567890"},
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       markersConflict},
      {"versions equal by number differ as text",
       {"PID 0801", "VER 1.5", "VER 1.05", "1234567890"},
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       markersConflict},
      {"two serials",
       {"PID 0801", "VER 1.5", "1234567890", "1234567891"},
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       markersConflict},
      {"malformed CRC",
       {"PID 0801", "VER 1.5", "1234567890", "CRC32 89A1897"},
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       markersConflict},
      {"PID outside both families",
       {"PID 0C00", "VER 1.5", "1234567890"},
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       markersIncomplete},
      {"marker version longer than a firmware version",
       {"PID 0801", "VER 1.2345", "1234567890"},
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       markersIncomplete},
      {"no serial", {"PID 0801", "VER 1.5"}, nullptr, nullptr, nullptr, nullptr, markersIncomplete},
      {"empty volume", {}, nullptr, nullptr, nullptr, nullptr, markersIncomplete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a new folder, since markers left from the row before would conflict with its
    // own.
    test::ScratchDir dir;
    const std::string root = dir.folder("data");
    // The files are empty because only their names carry the identity.
    for (const std::string& file : c.files)
      test::writeFile(pathFromUtf8(root) / pathFromUtf8(file), "");
    auto got = readMarkers(root);
    if (c.pid == nullptr) {
      EXPECT_THAT(got, HasMessage(c.error));
      EXPECT_THAT(got, HasError(identityOf(c.error)));
      continue;
    }
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(got->pid, c.pid);
    EXPECT_EQ(got->serial, c.serial);
    EXPECT_EQ(got->version, c.version);
    EXPECT_EQ(got->crc, c.crc);
    EXPECT_EQ(got->dataRoot, root);
    EXPECT_EQ(got->setsRoot, "");
  }
}

TEST(ReadMarkers, DirectoriesNamedLikeMarkersAreIgnored) {
  test::ScratchDir dir;
  const std::string root = dir.folder("data");
  test::writeMarkers(root, {"PID 0801", "VER 1.5", "1234567890"});
  // As files, these two names would each cause a conflict, one as a second PID and the other as a
  // malformed CRC, so success shows that both directories were skipped.
  std::filesystem::create_directory(pathFromUtf8(root) / "PID 0802");
  std::filesystem::create_directory(pathFromUtf8(root) / "CRC32 bad");
  auto got = readMarkers(root);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->pid, "0801");
}

TEST(ReadMarkers, UnreadableVolumeGivesTheSystemsError) {
  test::ScratchDir dir;
  // The last component is never created, so the listing itself fails. That must not look like an
  // empty volume, which gives the incomplete-markers error.
  auto got = readMarkers(dir.folder("gone") + "/missing");
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().systemKind(), SystemErrorKind::none);
}

}  // namespace
}  // namespace kelvra
