/*
 * Tests the work done on a device's settings volume: writing UPDATE.BIN and reading it back,
 * looking for one that is already there, reading and decoding UPDATE.TXT, and rewriting
 * SETTINGS.TXT in place. Gateway supplies fresh folders, the record expected for them and a
 * scanner that finds them. Failures are produced for real: the progress callback changes the file,
 * a child process runs with failing system calls, or the file is swapped between two reads.
 * Alongside the messages, the tests check what is left on the disk after a refusal.
 */
#include "device/handoff.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/read.h"
#include "support/failing_calls.h"
#include "support/fixtures.h"
#include "support/swap_file.h"

namespace kelvra {
namespace {

using test::HasError;
using test::HasMessage;
using test::IsOk;

// Version and serial agree with Gateway's record, so a scan identifies the folder. The CR LF ends
// and the extra NTP_HOST line show whether bytes outside the identity survive. The text is 55
// bytes long.
const std::string settingsBefore = "FW_VERSION=1.23\r\nSERIAL_NUM=1234567890\r\nNTP_HOST=pool\r\n";

// A failed read is recorded and gives an empty string, so the caller's comparison still runs. The
// limit of 1048576 bytes leaves room for the largest image used here, 442368.
std::string fileBytes(const std::filesystem::path& path) {
  auto bytes = readSmallFile(path, 1 << 20);
  EXPECT_THAT(bytes, IsOk());
  return bytes.value_or("");
}

// A gateway in two folders and a scanner that finds it there.
struct Gateway {
  // The order of the members matters: they are initialised from top to bottom, folders needs dir,
  // and record needs folders.
  test::ScratchDir dir;
  test::SimulatedDevice folders = test::makeDevice(dir, "gw", "0801", "1234567890", "1.23");
  // This is what a scan of the untouched folders should return. The empty fourth field is the CRC,
  // which makeDevice was not given.
  device record{"0801", "1234567890", "1.23", "", folders.setsRoot, folders.dataRoot};

  // Replaces the SETTINGS.TXT that makeDevice laid down with bytes the tests know exactly.
  Gateway() { test::writeSettings(folders.setsRoot, settingsBefore); }
  [[nodiscard]] std::filesystem::path sets(std::string_view name) const {
    return rootFile(folders.setsRoot, name);
  }
  // Built from the current folders at the time of the call, so a test that moves them gets a
  // scanner for the new place while record keeps the old roots.
  [[nodiscard]] scanVolumes scanner() const {
    return test::preparedScanner({{folders.setsRoot, "GW_SETS"}, {folders.dataRoot, "GW_DATA"}});
  }
};

// The size is 13.5 pieces of 32768 bytes, so the last piece is a short one of 16384.
TEST(StageBIN, WritesReadsBackAndReportsProgress) {
  Gateway gw;
  const std::string image(442368, '\x5A');
  std::vector<std::uint64_t> calls;
  ASSERT_THAT(stageBIN(gw.folders.setsRoot, image, [&](std::uint64_t n) { calls.push_back(n); }),
              IsOk());
  EXPECT_EQ(fileBytes(gw.sets("UPDATE.BIN")), image);
  // Thirteen full pieces and the half one make fourteen reports. The numbers are running totals,
  // not piece sizes: the first is 32768 and the last the whole 442368.
  ASSERT_EQ(calls.size(), 14u);
  EXPECT_EQ(calls.front(), 32768u);
  EXPECT_EQ(calls.back(), 442368u);
}

TEST(StageBIN, ExistingUpdateIsLeftUntouched) {
  Gateway gw;
  test::writeFile(gw.sets("UPDATE.BIN"), "image of the previous attempt");
  // Taken with the old image in place. The comparison at the end shows that it kept its bytes and
  // that the refused attempt left no other file behind.
  const auto before = test::treeSnapshot(gw.dir.path());
  const auto staged = stageBIN(gw.folders.setsRoot, "new image");
  EXPECT_THAT(staged, HasError(errBINExists));
  EXPECT_THAT(staged, HasMessage("На диске настроек уже есть UPDATE.BIN. Проверьте результат "
                                 "предыдущего обновления"));
  EXPECT_EQ(test::treeSnapshot(gw.dir.path()), before);
}

// A medium or a device may change UPDATE.BIN after it was written: what is read back must be
// the image, byte for byte. The progress report after the last piece is the moment between
// writing and reading back, where the test changes the file through a second handle.
TEST(StageBIN, ReadBackMustBeTheImage) {
  // The path separator tells POSIX from Windows at run time, so the test body is still compiled on
  // both.
  if (std::filesystem::path::preferred_separator != '/') {
    GTEST_SKIP() << "the file is open without write sharing on Windows; a second writer is refused";
  }
  const std::string image(100000, '\x5A');
  // The three changes reach different checks. A changed byte and a short file are read back and
  // found to differ. A file of 100001 bytes goes over the read limit, so reading itself fails and
  // the message says that the write is not confirmed.
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> change;
    const char* message;
  } cases[] = {
      {"one byte changed",
       [](const std::filesystem::path& p) {
         // The new content is 1 + 99999 bytes, the same length as the image, so a check of the
         // size alone would not notice it.
         std::filesystem::resize_file(p, 0);
         test::writeFile(p, "\x5B" + std::string(99999, '\x5A'));
       },
       "Записанный UPDATE.BIN отличается от исходного файла"},
      {"cut short", [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 4096); },
       "Записанный UPDATE.BIN отличается от исходного файла"},
      {"grown", [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 100001); },
       "Не удалось прочитать записанный UPDATE.BIN (Файл превышает допустимый размер). UPDATE.BIN "
       "остался на диске настроек, но его запись не подтверждена. Удалите его перед новой "
       "попыткой"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gateway gw;
    const auto path = gw.sets("UPDATE.BIN");
    auto staged = stageBIN(gw.folders.setsRoot, image, [&](std::uint64_t n) {
      // n is the running total, so it equals the image size once the last piece is written.
      // Changed at an earlier report, the file would still have pieces to come.
      if (n == image.size()) c.change(path);
    });
    EXPECT_THAT(staged, HasMessage(c.message));
    EXPECT_TRUE(std::filesystem::exists(path)) << "UPDATE.BIN is never deleted";
  }
}

// The disk fails while the image is written (real failing calls in a child process): the
// message names a full volume as such and ends with what is left of UPDATE.BIN, which stays.
TEST(StageBINDeathTest, AFailedWriteSaysWhatIsLeftOfTheFile) {
  if (!test::fileCallFailuresAvailable()) {
    GTEST_SKIP() << "needs a system-call filter to make writes fail (Linux seccomp)";
  }
  using test::FileCall;
  const std::string image(100000, '\x5A');
  // Ends with an opening bracket: the cause follows it, and the case's remaining text closes it.
  const std::string writeFailed = "Не удалось полностью записать UPDATE.BIN на диск настроек (";
  // The system's own words for the error stand between start and end and are not compared. An
  // empty end means that start must be the whole message.
  struct Case {
    const char* name;
    std::function<bool()> failure;  // in the child, before staging
    std::string start;
    std::string end;
    std::uintmax_t left;  // bytes of UPDATE.BIN on the disk afterwards
  };
  // A full volume gets a sentence of its own, while other errors show the name of the failed call.
  // The size limit of 65536 lets two pieces of 32768 through and stops the third. When just the
  // flush fails, the file has its full 100000 bytes, so the message speaks of an unconfirmed
  // write, not of an incomplete file.
  const Case cases[] = {
      {"volume full from the first byte",
       [] {
         return test::failFileCalls({{FileCall::write, ENOSPC}});
       },
       writeFailed + "На диске настроек не хватает места для UPDATE.BIN). На диске настроек "
                     "остался неполный UPDATE.BIN (0 из 100000 байт). Удалите его перед новой "
                     "попыткой",
       "", 0},
      {"the disk gives out after two pieces", [] { return test::limitFileSize(65536); },
       writeFailed + "write ",
       "). На диске настроек остался неполный UPDATE.BIN (65536 из 100000 байт). Удалите его "
       "перед новой попыткой",
       65536},
      {"the flush fails: all of it there, none of it confirmed",
       [] {
         return test::failFileCalls({{FileCall::flush, EIO}});
       },
       writeFailed + "fsync ",
       "). UPDATE.BIN остался на диске настроек, но его запись не подтверждена. Удалите его "
       "перед новой попыткой",
       100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made before the child starts, so the parent can look at the file the child leaves behind.
    Gateway gw;
    // The failure is set up inside the child, so the failing calls and the size limit end with it
    // and do not reach the parent or the next case.
    EXPECT_EXIT(
        {
          if (!c.failure()) {
            // Exit code 2 with its own text keeps a failure that could not be set up apart from a
            // wrong message, which exits with 1.
            std::fputs("the failure could not be arranged\n", stderr);
            // Leaves without running exit handlers or static destructors. The text above is not
            // lost, because stderr is not fully buffered and the text ends its line.
            std::_Exit(2);
          }
          const Status staged = stageBIN(gw.folders.setsRoot, image);
          const std::string message = staged ? "succeeded" : staged.error().message();
          const bool whole = c.end.empty()
                                 ? message == c.start
                                 : message.starts_with(c.start) && message.ends_with(c.end);
          std::fputs((whole ? "as expected\n" : "came back as \"" + message + "\"\n").c_str(),
                     stderr);
          std::_Exit(whole ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "as expected");
    // The program never removes UPDATE.BIN: what the disk took is there.
    EXPECT_EQ(std::filesystem::file_size(gw.sets("UPDATE.BIN")), c.left);
  }
}

// The folder was never made, so opening the file fails as it would on a drive that has gone. Just
// the start of the message is compared, since the cause in brackets is the system's wording.
TEST(StageBIN, CreateFailureNamesItsCause) {
  test::ScratchDir dir;
  const std::string gone = pathToUtf8(dir.path() / "unplugged");
  auto staged = stageBIN(gone, "image");
  ASSERT_FALSE(staged.has_value());
  EXPECT_TRUE(staged.error().message().starts_with("Не удалось создать UPDATE.BIN ("))
      << staged.error().message();
}

// A folder under the name counts too, because it stands in the way of a new file just as an old
// image does. The match is on the whole name: UPDATE.BIN.old does not count.
TEST(BINPresent, AnythingOfThatNameCounts) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because these lambdas capture nothing; the path comes in
    // as an argument.
    void (*lay)(const std::filesystem::path& bin);
    bool present;
  } cases[] = {
      {"no UPDATE.BIN", [](const std::filesystem::path&) {}, false},
      {"a leftover image", [](const std::filesystem::path& bin) { test::writeFile(bin, "old"); },
       true},
      {"a folder of that name",
       [](const std::filesystem::path& bin) { std::filesystem::create_directory(bin); }, true},
      {"another name only",
       [](const std::filesystem::path& bin) {
         test::writeFile(bin.parent_path() / "UPDATE.BIN.old", "old");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gateway gw;
    c.lay(gw.sets("UPDATE.BIN"));
    const auto present = binPresent(gw.folders.setsRoot);
    // An absent file is a successful lookup with the value false, so the result must hold a value
    // even in the cases that expect nothing there.
    ASSERT_THAT(present, IsOk());
    EXPECT_EQ(*present, c.present);
  }
}

TEST(BINPresent, ALookupThatFailsIsAnError) {
  if (std::filesystem::path::preferred_separator != '/') {
    GTEST_SKIP() << "needs a lookup that fails: a path through a file (ENOTDIR on POSIX)";
  }
  Gateway gw;
  // The root is a file, so nothing can be looked up below it.
  const auto root = gw.sets("SETTINGS.TXT");
  // The lookup must fail, not answer false: a caller would take false to mean that the name is
  // free.
  EXPECT_FALSE(binPresent(pathToUtf8(root)).has_value());
}

// The first case is not valid UTF-8: D0 opens a two-byte sequence, but E5 cannot continue it, so
// the bytes are read as windows-1251. Blanks, NULs and line ends are trimmed from both ends, and a
// byte-order mark is dropped even when a blank stands before it. Line ends inside the text stay as
// they were.
TEST(DecodeReport, ReadsUtf8OrWindows1251) {
  // The NUL case passes its length of 8 explicitly; built from the bare literal, the string would
  // end at the first NUL and be empty.
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"windows-1251 with CR LF",
       "\xD0\xE5\xE7\xF3\xEB\xFC\xF2\xE0\xF2 \xEE\xE1\xED\xEE\xE2\xEB\xE5\xED\xE8\xFF: "
       "\xD3\xF1\xEF\xE5\xF8\xED\xEE\r\n",
       "Результат обновления: Успешно"},
      {"UTF-8 with its byte-order mark", "\xEF\xBB\xBFРезультат обновления: Успешно\r\n",
       "Результат обновления: Успешно"},
      {"NUL padding of a fixed-size buffer", std::string("\0\0 ok\n\0\0", 8), "ok"},
      {"inner line ends are kept", "\na\r\nb\r\n", "a\r\nb"},
      {"empty file", "", ""},
      {"byte-order mark after padding is still dropped", " \xEF\xBB\xBFok", "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeReport(c.bytes), c.text);
  }
}

// The key is matched without regard to case or to the number of blanks. The line is split at its
// first colon, so a value may contain more of them, and runs of blanks in the value shrink to one.
// A missing key and an empty value both give an empty string, so the caller cannot tell them
// apart.
TEST(ReportResult, FirstMatchingLineWithSpacingCollapsed) {
  struct Case {
    const char* name;
    std::string text;
    std::string value;
  } cases[] = {
      {"plain success", "Результат обновления: Успешно", "Успешно"},
      {"key in lower case with extra blanks, value of two words",
       "  результат    обновления  :   Ошибка    CRC  ", "Ошибка CRC"},
      {"CR at the end of the line", "Устройство: шлюз\r\nРезультат обновления: Успешно\r",
       "Успешно"},
      {"the first matching line wins",
       "Результат обновления: Ошибка\nРезультат обновления: Успешно", "Ошибка"},
      {"value may hold a colon", "Результат обновления: Ошибка: нет места", "Ошибка: нет места"},
      {"line without a colon is no key", "Результат обновления Успешно", ""},
      {"another key", "Результат: Успешно", ""},
      {"key present, value empty", "Результат обновления:   ", ""},
      {"no report", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The result comes from the text; the time is the same in all the cases and plays no part.
    EXPECT_EQ(result(updateReport{c.text, FileTime{1, 0}}), c.value);
  }
}

// A report that is not there yet is a normal state, not an error. The missing time is checked on
// its own as well as through the comparison with a default report.
TEST(ReadReport, MissingFileIsTheEmptyReport) {
  Gateway gw;
  auto report = readReport(gw.folders.setsRoot);
  ASSERT_THAT(report, IsOk());
  EXPECT_EQ(*report, updateReport{});
  EXPECT_FALSE(report->reportTime.has_value());
}

// Follows one file through three reads. Reports are equal when both text and time agree, which is
// what lets a caller notice a new report by comparing it with the earlier one.
TEST(ReadReport, TextAndTimeTellRewritesApart) {
  Gateway gw;
  const auto path = gw.sets("UPDATE.TXT");
  test::writeFile(path,
                  "\xD0\xE5\xE7\xF3\xEB\xFC\xF2\xE0\xF2 \xEE\xE1\xED\xEE\xE2\xEB\xE5\xED"
                  "\xE8\xFF: \xD3\xF1\xEF\xE5\xF8\xED\xEE\r\n");
  auto first = readReport(gw.folders.setsRoot);
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(first->reportText, "Результат обновления: Успешно");
  ASSERT_TRUE(first->reportTime.has_value());
  EXPECT_NE(*first, updateReport{});

  // Nothing was written in between, so the second read must equal the first; a difference here
  // would look like a new report.
  auto again = readReport(gw.folders.setsRoot);
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(*again, *first);

  // The device writes the same words again later: a new report.
  std::filesystem::last_write_time(
      path, std::filesystem::last_write_time(path) + std::chrono::seconds(2));
  // FAT keeps write times in steps of two seconds, so a smaller shift might not show there.
  auto later = readReport(gw.folders.setsRoot);
  ASSERT_THAT(later, IsOk());
  EXPECT_EQ(later->reportText, first->reportText);
  // The words are the same, so the time alone makes the difference.
  EXPECT_NE(*later, *first);
}

// The limit itself is still accepted, and one byte more is refused. The second write goes over the
// same file, so the two reads differ in nothing but that byte.
TEST(ReadReport, LargerThanTheLimitIsRefused) {
  Gateway gw;
  test::writeFile(gw.sets("UPDATE.TXT"), std::string(reportFileLimit + 1, 'x'));
  EXPECT_THAT(readReport(gw.folders.setsRoot), HasError(errFileTooLarge));
  test::writeFile(gw.sets("UPDATE.TXT"), std::string(reportFileLimit, 'x'));
  EXPECT_THAT(readReport(gw.folders.setsRoot), IsOk());
}

TEST(RewriteSettings, WritesTheTransformIntoTheSameFile) {
  // The shorter text has 38 bytes against the 55 before, so a rewrite that did not cut the file
  // would leave 17 old bytes at the end. The last case pads to precisely settingsFileLimit, the
  // largest output that is accepted.
  struct Case {
    const char* name;
    std::string newBytes;
  } cases[] = {
      {"shorter: no old bytes left at the end", "FW_VERSION=1.23\nSERIAL_NUM=1234567890\n"},
      {"longer", settingsBefore + "DATETIME=1767236400\r\n"},
      {"exactly the limit",
       settingsBefore + std::string(settingsFileLimit - settingsBefore.size(), '#')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gateway gw;
    // A second name for the file shows that it is rewritten, not replaced.
    const auto second = gw.dir.path() / "second-name";
    std::filesystem::create_hard_link(gw.sets("SETTINGS.TXT"), second);
    // Keeps a copy of what the transform was given, for the comparison after the call.
    std::string seen;
    ASSERT_THAT(rewriteSettings(gw.scanner(), gw.record,
                                [&](std::string_view bytes) -> Result<std::string> {
                                  seen = bytes;
                                  return c.newBytes;
                                }),
                IsOk());
    // The transform gets the bytes as they stand in the file, with CR LF and the lines that do not
    // concern the identity.
    EXPECT_EQ(seen, settingsBefore);
    EXPECT_EQ(fileBytes(gw.sets("SETTINGS.TXT")), c.newBytes);
    // Had a new file been moved over SETTINGS.TXT, this name would still lead to the old bytes.
    EXPECT_EQ(fileBytes(second), c.newBytes);
  }
}

// The transform is optional. The device is still looked up without one, as the refusals in the
// next test show, and the content must come out unchanged.
TEST(RewriteSettings, WithoutTransformKeepsTheBytes) {
  Gateway gw;
  ASSERT_THAT(rewriteSettings(gw.scanner(), gw.record), IsOk());
  EXPECT_EQ(fileBytes(gw.sets("SETTINGS.TXT")), settingsBefore);
}

TEST(RewriteSettings, RefusalsLeaveTheFileAsItWas) {
  // An empty scanner means the gateway's own, and a null transform means none. The first three
  // cases pass no transform, so their refusals come from comparing the device with the expected
  // record: other roots, no device, another CRC. The last two get past that and fail on the
  // transform's error or on its output.
  struct Case {
    const char* name;
    std::function<scanVolumes(Gateway&)> scanner;
    device expected;  // empty pid: the gateway's own record
    SettingsTransform transform;
    std::string message;
  } cases[] = {
      {"device moved to other drive letters",
       [](Gateway& gw) {
         const auto sets = gw.dir.path() / "moved-sets";
         const auto data = gw.dir.path() / "moved-data";
         std::filesystem::rename(pathFromUtf8(gw.folders.setsRoot), sets);
         std::filesystem::rename(pathFromUtf8(gw.folders.dataRoot), data);
         // The scanner now finds the same serial under new roots, while the expected record still
         // has the old ones. That difference alone must be enough to refuse.
         gw.folders = {pathToUtf8(sets), pathToUtf8(data)};
         return gw.scanner();
       },
       {},
       nullptr,
       "Прибор изменился после записи BIN"},
      {"device gone",
       [](Gateway&) { return test::preparedScanner({}); },
       {},
       nullptr,
       "Прибор изменился после записи BIN"},
      {"device shows another CRC", nullptr,
       device{"0801", "1234567890", "1.23", "89A1897F", "", ""}, nullptr,
       "Прибор изменился после записи BIN"},
      {"transform refuses",
       nullptr,
       {},
       [](std::string_view) -> Result<std::string> {
         return fail(std::string("Некорректный часовой пояс прибора"));
       },
       "Некорректный часовой пояс прибора"},
      {"transform output over the limit",
       nullptr,
       {},
       [](std::string_view) -> Result<std::string> {
         // One byte over the limit, next to the accepted case of exactly the limit in the test
         // above.
         return std::string(settingsFileLimit + 1, '#');
       },
       "Файл настроек превышает допустимый размер"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gateway gw;
    device expected = gw.record;
    // Runs before the snapshot, because a case may move the folders here and that must not count
    // as a change made by rewriteSettings.
    const scanVolumes scanner = c.scanner ? c.scanner(gw) : gw.scanner();
    // The table cannot know the scratch paths, so the roots are filled in here. With those equal,
    // the CRC is the one field in which the expected record differs from the scanned device.
    if (!c.expected.pid.empty()) {
      expected = c.expected;
      expected.setsRoot = gw.folders.setsRoot;
      expected.dataRoot = gw.folders.dataRoot;
    }
    const auto before = test::treeSnapshot(gw.dir.path());
    EXPECT_THAT(rewriteSettings(scanner, expected, c.transform), HasMessage(c.message));
    // A refusal must come before the file is opened for cutting or writing, or the old settings
    // would be lost.
    EXPECT_EQ(test::treeSnapshot(gw.dir.path()), before);
  }
}

// The device rewrites SETTINGS.TXT after the scan has identified it: the rewrite reads the
// file again and refuses what no longer belongs to the device it expects.
TEST(RewriteSettings, RefusesSettingsChangedAfterTheScan) {
  // In the last case the text still begins with the right version and serial and is one byte over
  // the limit, so the size alone causes the refusal. A text without version and serial is treated
  // like one that names another device.
  struct Case {
    const char* name;
    std::string now;
    std::string message;
  } cases[] = {
      {"another serial", "FW_VERSION=1.23\r\nSERIAL_NUM=1234567891\r\n",
       "SETTINGS.TXT принадлежит другому прибору или другой версии"},
      {"another version", "FW_VERSION=1.24\r\nSERIAL_NUM=1234567890\r\n",
       "SETTINGS.TXT принадлежит другому прибору или другой версии"},
      {"no identity left", "NTP_HOST=pool\r\n",
       "SETTINGS.TXT принадлежит другому прибору или другой версии"},
      {"grew over the limit",
       settingsBefore + std::string(settingsFileLimit + 1 - settingsBefore.size(), '#'),
       "Файл превышает допустимый размер"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gateway gw;
    // The scan gets settingsBefore and accepts the device; the next read of the file gets the
    // changed text.
    test::SwapAfterFirstRead swap(gw.sets("SETTINGS.TXT"), settingsBefore, c.now);
    if (!swap.ready()) GTEST_SKIP() << "needs a FIFO in the file system";
    bool called = false;
    EXPECT_THAT(rewriteSettings(gw.scanner(), gw.record,
                                [&](std::string_view bytes) -> Result<std::string> {
                                  called = true;
                                  return std::string(bytes);
                                }),
                HasMessage(c.message));
    // Shows that the change really took place between the two reads; without it the refusal would
    // prove nothing about the second one.
    EXPECT_TRUE(swap.swapped());
    // Size and identity are checked before the transform is called, so it never works on another
    // device's settings.
    EXPECT_FALSE(called);
    // The text the device put there stays as it is; the refused rewrite does not bring the old
    // bytes back.
    EXPECT_EQ(fileBytes(gw.sets("SETTINGS.TXT")), c.now);
  }
}

}  // namespace
}  // namespace kelvra
