#include "base/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "base/read.h"
#include "base/text.h"
#include "support/failing_calls.h"
#include "support/fixtures.h"
#include "support/full_volume.h"

namespace kelvra {
namespace {

using test::HasError;
using test::IsOk;

// Gives each 32768-byte piece different bytes, so a lost or swapped piece shows. i * 7 alone
// repeats every 256 bytes and would make the pieces identical; i / 251 shifts them, so that byte 0
// is 0 and byte 32768 is 130.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

std::string contents(const std::filesystem::path& path) {
  // The limit of 1 << 20 bytes is above the largest file written here, 442368 bytes. A failed read
  // is recorded as a test failure and then yields an empty text, so the caller can go on
  // comparing.
  auto bytes = readSmallFile(path, 1 << 20);
  EXPECT_THAT(bytes, IsOk());
  return bytes.value_or("");
}

TEST(OutputFile, CreateNewNeverOpensWhatExists) {
  test::ScratchDir dir;
  const auto path = dir.path() / "UPDATE.BIN";
  test::writeFile(path, "old image");
  // A refusal is not enough by itself: the contents are read again below to show that the file was
  // not emptied on the way.
  EXPECT_THAT(OutputFile::createNew(path), HasError(errFileExists));
  EXPECT_EQ(contents(path), "old image");

  // A folder at the path is refused the same way.
  std::filesystem::create_directory(dir.path() / "taken");
  EXPECT_THAT(OutputFile::createNew(dir.path() / "taken"), HasError(errFileExists));

  // A missing parent folder is another failure, not "exists".
  auto missing = OutputFile::createNew(dir.path() / "no-such-folder" / "UPDATE.BIN");
  ASSERT_FALSE(missing.has_value());
  EXPECT_FALSE(is(missing.error(), errFileExists)) << missing.error().message();
}

TEST(OutputFile, OpenExistingNeverCreates) {
  test::ScratchDir dir;
  const auto path = dir.path() / "SETTINGS.TXT";
  // openExisting must fail without leaving an empty file behind, which the next line checks.
  EXPECT_FALSE(OutputFile::openExisting(path).has_value());
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(OutputFile, RewritesInPlaceWithTruncate) {
  test::ScratchDir dir;
  const auto path = dir.path() / "SETTINGS.TXT";
  const std::string original = "FW_VERSION=1.23\r\nSERIAL_NUM=1234567890\r\nNTP_HOST=pool\r\n";
  test::writeFile(path, original);
  // A second name for the same file shows that the file is rewritten, not replaced.
  const auto other = dir.path() / "second-name";
  std::filesystem::create_hard_link(path, other);

  auto file = OutputFile::openExisting(path);
  ASSERT_THAT(file, IsOk());
  auto old = readLimited(file->source(), 1000);
  ASSERT_THAT(old, IsOk());
  EXPECT_EQ(*old, original);
  // Cut to 5 bytes, the length of the new text, so that nothing of the old 55 bytes remains after
  // it.
  ASSERT_THAT(file->truncate(5), IsOk());
  // Truncating a file does not move its position. Writing on from where the read ended, at byte
  // 55, would leave a gap after byte 5.
  ASSERT_THAT(file->seekToStart(), IsOk());
  ASSERT_THAT(writeAndSync(std::move(*file), "short"), IsOk());
  EXPECT_EQ(contents(path), "short");
  EXPECT_EQ(contents(other), "short");
}

// What a device reads of SETTINGS.TXT: for each line with "=", the key before it (trimmed, in
// upper case) and the trimmed value after it; the first line of a key wins.
std::map<std::string, std::string> settingsKeys(std::string_view text) {
  std::map<std::string, std::string> keys;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    keys.emplace(asciiUpper(trimAsciiSpace(line.substr(0, equals))),
                 std::string(trimAsciiSpace(line.substr(equals + 1))));
  }
  return keys;
}

// A rewrite stopped part-way, as a pulled cable or a power cut stops it, leaves every key of
// the file readable: the device's settings with their values, and a DATETIME line that still
// begins with a number. Cutting the file before writing would lose its last lines instead.
// Where a DATETIME line changes its length, the lines after it move, and a stop among those
// lines mixes them; a value written by this program keeps its ten digits, so only the first
// rewrite of a device's own line can meet that.
TEST(RewriteInPlace, AnInterruptionAtAnyPointLeavesEveryKeyReadable) {
  const std::string head = "FW_VERSION=1.23\r\nSERIAL_NUM=1234567890\r\nNTP_TZHOUR=3\r\n";
  const std::string tail = "NTP_HOST=pool\r\n";
  struct Content {
    const char* name;
    std::string before;
    std::string after;
  };
  const Content contents_[] = {
      {"DATETIME of an earlier update rewritten, lines after it",
       head + "DATETIME=1700000000\r\n" + tail, head + "DATETIME=1767236400\r\n" + tail},
      // Blanks after "=" go with the old value: the file gets shorter and must be cut.
      {"padded DATETIME rewritten shorter, lines after it",
       head + "DATETIME =   1700000000    \r\n" + tail, head + "DATETIME =1767236400\r\n" + tail},
      {"DATETIME added at the end", head + tail, head + tail + "DATETIME=1767236400\r\n"},
  };
  for (const Content& content : contents_) {
    SCOPED_TRACE(content.name);
    // The write covers the old length when the content got shorter.
    const std::size_t written = std::max(content.before.size(), content.after.size());
    struct Stop {
      const char* name;
      RewriteStop stop;
      bool complete = false;
    };
    const Stop stops[] = {
        {"nothing written", {.afterBytes = 0}},
        {"inside the first line", {.afterBytes = 7}},
        {"inside DATETIME", {.afterBytes = content.after.find("DATETIME") + 12}},
        {"all but the last byte", {.afterBytes = written - 1}},
        {"before the cut to the new length", {.afterBytes = written, .beforeTruncation = true}},
        {"not stopped", {.afterBytes = written}, true},
    };
    for (const Stop& s : stops) {
      SCOPED_TRACE(s.name);
      test::ScratchDir dir;
      const auto path = dir.path() / "SETTINGS.TXT";
      test::writeFile(path, content.before);
      // A second name for the file shows that it is written over, never replaced.
      const auto other = dir.path() / "second-name";
      std::filesystem::create_hard_link(path, other);
      auto file = OutputFile::openExisting(path);
      ASSERT_THAT(file, IsOk());
      ASSERT_THAT(rewriteInPlace(std::move(*file), content.after, &s.stop), IsOk());

      const std::string left = contents(path);
      EXPECT_EQ(contents(other), left);
      if (s.complete) {
        EXPECT_EQ(left, content.after);
        continue;
      }
      auto keys = settingsKeys(left);
      const auto expected = settingsKeys(content.after);
      // An added line is there once its key has arrived.
      if (!content.before.contains("DATETIME") && !keys.contains("DATETIME")) {
        keys.emplace("DATETIME", "0");
      }
      ASSERT_EQ(keys.size(), expected.size()) << left;
      for (const auto& [key, value] : expected) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(keys.contains(key)) << left;
        if (key == "DATETIME") {
          // Stopped inside its value, the line holds the new digits so far and the old rest.
          EXPECT_TRUE(!keys[key].empty() && std::isdigit(static_cast<unsigned char>(keys[key][0])))
              << left;
        } else {
          EXPECT_EQ(keys[key], value) << left;
        }
      }
    }
  }
}

// A settings file that ends just before a 4 KiB page of the file system with a DATETIME=0
// line, so that a longer content needs room the volume may not have; its last line is the one a
// cut would take.
std::string pageSettings(std::string_view dateTime) {
  const std::string head = "FW_VERSION=1.23\r\nSERIAL_NUM=1234567890\r\n";
  const std::string tail = "APN=internet.provider.example\r\n";
  const std::size_t note = 4090 - head.size() - std::string_view("DATETIME=0\r\n").size() -
                           std::string_view("NOTE=\r\n").size() - tail.size();
  return head + std::string(dateTime) + "NOTE=" + std::string(note, 'n') + "\r\n" + tail;
}

// On a volume with no room left, a longer content is refused with the old one whole: written
// over it at once, it stopped at the end of the file's last page and the file kept a prefix of
// the new text, its last line cut. A content of the same length needs no room and is written.
TEST(RewriteInPlaceDeathTest, ALongerContentOnAFullVolumeLeavesTheOldOneWhole) {
  if (!test::smallVolumesAvailable()) {
    GTEST_SKIP() << "needs a tmpfs of limited size in a mount namespace of its own (root on Linux)";
  }
  struct Case {
    const char* name;
    std::string before;
    std::string after;
    bool fits;
  };
  const Case cases[] = {
      {"DATETIME=0 becomes ten digits", pageSettings("DATETIME=0\r\n"),
       pageSettings("DATETIME=1767236400\r\n"), false},
      {"a DATETIME line added at the end", pageSettings(""),
       pageSettings("") + "DATETIME=1767236400\r\n", false},
      {"ten digits replaced by ten digits", pageSettings("DATETIME=1700000000\r\n"),
       pageSettings("DATETIME=1767236400\r\n"), true},
  };
  test::ScratchDir dir;
  const auto volume = dir.folder("volume");
  EXPECT_EXIT(
      {
        if (!test::mountSmallVolume(pathFromUtf8(volume), 64)) std::_Exit(2);
        const auto path = pathFromUtf8(volume) / "SETTINGS.TXT";
        const auto filler = pathFromUtf8(volume) / "FILLER";
        std::string problems;
        for (const Case& c : cases) {
          (void)removeFile(filler);
          if (!writeNewFile(path, c.before)) std::_Exit(3);
          if (!test::fillVolume(filler)) std::_Exit(4);
          auto file = OutputFile::openExisting(path);
          if (!file) std::_Exit(5);
          const Status rewritten = rewriteInPlace(std::move(*file), c.after);
          const std::string left = readSmallFile(path, 1 << 16).value_or("unreadable");
          const std::string& expected = c.fits ? c.after : c.before;
          std::string problem;
          if (c.fits != rewritten.has_value()) {
            problem = rewritten ? "written" : "refused: " + rewritten.error().message();
          } else if (!c.fits && !isVolumeFull(rewritten.error())) {
            problem = "refused for another reason: " + rewritten.error().message();
          } else if (left != expected) {
            problem = "the file became " + std::to_string(left.size()) + " bytes ending \"" +
                      left.substr(left.size() - std::min<std::size_t>(left.size(), 40)) + "\"";
          }
          if (!problem.empty()) problems += std::string(c.name) + ": " + problem + "\n";
          (void)removeFile(path);
        }
        // A sanitizer that gives up may exit with 0 too: only this line counts as success.
        std::fputs((problems.empty() ? "old content whole\n" : problems).c_str(), stderr);
        std::_Exit(problems.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "old content whole");
}

TEST(WriteAndSync, ReportsProgressAfterEveryPiece) {
  struct Case {
    const char* name;
    std::size_t size;
    // Running totals, not piece sizes: 442368 bytes are 13 pieces of 32768, which end at 425984,
    // and a last one of 16384.
    std::vector<std::uint64_t> calls;
  } cases[] = {
      {"gateway image: 13 whole pieces and a half",
       442368,
       {32768, 65536, 98304, 131072, 163840, 196608, 229376, 262144, 294912, 327680, 360448, 393216,
        425984, 442368}},
      {"exact multiple ends on a whole piece", 65536, {32768, 65536}},
      {"less than a piece", 100, {100}},
      {"nothing to write, nothing reported", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    const auto path = dir.path() / "UPDATE.BIN";
    const std::string bytes = pattern(c.size);
    auto file = OutputFile::createNew(path);
    ASSERT_THAT(file, IsOk());
    std::vector<std::uint64_t> calls;
    // The file is moved into the call, so the test uses only the path from here on.
    ASSERT_THAT(writeAndSync(std::move(*file), bytes, [&](std::uint64_t n) { calls.push_back(n); }),
                IsOk());
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(contents(path), bytes);
  }
}

TEST(WriteAndSync, WithoutProgressWritesEverything) {
  test::ScratchDir dir;
  const auto path = dir.path() / "UPDATE.BIN";
  // 100000 bytes are three pieces of 32768 and 1696 more, so this also goes past a single piece.
  const std::string bytes = pattern(100000);
  auto file = OutputFile::createNew(path);
  ASSERT_THAT(file, IsOk());
  ASSERT_THAT(writeAndSync(std::move(*file), bytes), IsOk());
  EXPECT_EQ(contents(path), bytes);
}

// The calls fail for real (a system-call filter in a child process), since a full or failing
// disk cannot be had on demand. Whatever fails, the file is gone and the first failure comes
// back whole: its own text, kind and code, never folded into the close's.
TEST(WriteNewFileDeathTest, FirstFailureComesBackWholeAndTheFileIsRemoved) {
  if (!test::fileCallFailuresAvailable()) {
    GTEST_SKIP() << "needs a system-call filter to make writes and closes fail (Linux seccomp)";
  }
  using test::FileCall;
  struct Case {
    const char* name;
    // Calls that fail together in one run; with two of them, the earlier one must be the one
    // reported.
    std::vector<test::CallFailure> failures;
    const char* failedCall;  // how the reported error starts
    int code;
  };
  const Case cases[] = {
      {"write fails", {{FileCall::write, ENOSPC}}, "write", ENOSPC},
      {"write and close fail: the write's error is not flattened into text",
       {{FileCall::write, ENOSPC}, {FileCall::close, EIO}},
       "write",
       ENOSPC},
      {"flush and close fail: the flush's error is kept",
       {{FileCall::flush, EIO}, {FileCall::close, ENOSPC}},
       "fsync",
       EIO},
      {"only the close fails: a close error still removes the file",
       {{FileCall::close, EIO}},
       "close",
       EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    const auto path = dir.path() / "release.key";
    // The expected text starts with the call, the path and a colon. What follows is the system's
    // own wording, which is not compared.
    const std::string prefix = std::string(c.failedCall) + " " + pathToUtf8(path) + ": ";
    // The child ends through _Exit, which runs no destructors, so the scratch folder is left for
    // the parent to look after.
    EXPECT_EXIT(
        {
          if (!test::failFileCalls(c.failures)) {
            std::fputs("the system-call filter was refused\n", stderr);
            std::_Exit(2);
          }
          const Status written = writeNewFile(path, std::string(4096, 'k'));
          std::string problem;
          if (written) {
            // Success is wrong for every row, since each makes at least one call fail.
            problem = "succeeded";
          } else if (written.error().systemKind() != SystemErrorKind::posix ||
                     written.error().systemCode() != c.code ||
                     written.error().message().rfind(prefix, 0) != 0) {
            // Covers a wrong kind, a wrong code or a wrong start of the text; the message quotes
            // what came back, so the parent's log shows which it was.
            problem = "came back as \"" + written.error().message() + "\", code " +
                      std::to_string(written.error().systemCode());
          } else if (lookupPath(path) != PathKind::missing) {
            // Reached only when the error itself is right: the new file must be gone even if
            // nothing but the close failed.
            problem = "the file was left behind";
          }
          // A sanitizer that gives up may exit with 0 too: only this line counts as success.
          std::fputs((problem.empty() ? "kept whole\n" : problem + "\n").c_str(), stderr);
          std::_Exit(problem.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "kept whole");
  }
}

// Publishing makes a folder appear by renaming a finished one into place, and the catalog
// index replaces catalog.json the same way: a folder that appeared at the target must survive.
TEST(Rename, OnlyAFileReplacesAndOnlyAFile) {
  // What stands at a path before the rename; missing means that nothing is created there.
  enum class Kind { missing, file, emptyFolder, folderWithFile };
  using Rename = Status (*)(const std::filesystem::path&, const std::filesystem::path&);
  struct Case {
    const char* name;
    Rename rename;
    Kind from;
    Kind to;
    bool moves;        // otherwise both paths stay exactly as they were
    // Not set for a file renamed onto a folder: that is refused too, but with an error other than
    // errFileExists.
    bool existsError;  // refused with errFileExists
  };
  // The two functions differ on files: renamePath lets a file replace a file, renameNoReplace
  // refuses it. Neither may put a folder over an empty folder, which a plain POSIX rename would
  // allow.
  const Case cases[] = {
      {"renamePath: a file replaces a file", renamePath, Kind::file, Kind::file, true, false},
      {"renamePath: a file never replaces a folder", renamePath, Kind::file, Kind::emptyFolder,
       false, false},
      {"renamePath: a folder never replaces an empty folder", renamePath, Kind::folderWithFile,
       Kind::emptyFolder, false, true},
      {"renamePath: a folder never replaces a file", renamePath, Kind::folderWithFile, Kind::file,
       false, true},
      {"renameNoReplace: a folder moves to a free name", renameNoReplace, Kind::folderWithFile,
       Kind::missing, true, false},
      {"renameNoReplace: an empty folder at the target is left alone", renameNoReplace,
       Kind::folderWithFile, Kind::emptyFolder, false, true},
      {"renameNoReplace: a folder with files at the target is left alone", renameNoReplace,
       Kind::folderWithFile, Kind::folderWithFile, false, true},
      {"renameNoReplace: a file never replaces a file", renameNoReplace, Kind::file, Kind::file,
       false, true},
  };
  // For folderWithFile the last two conditions both hold, and their order matters: the folder has
  // to exist before catalog.json is written into it.
  const auto make = [](Kind kind, const std::filesystem::path& path, std::string_view text) {
    if (kind == Kind::file) test::writeFile(path, text);
    if (kind == Kind::emptyFolder || kind == Kind::folderWithFile) {
      std::filesystem::create_directory(path);
    }
    if (kind == Kind::folderWithFile) test::writeFile(path / "catalog.json", text);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    const auto from = dir.path() / "from";
    const auto to = dir.path() / "to";
    // The two texts differ, so the contents found afterwards tell which side survived.
    make(c.from, from, "new");
    make(c.to, to, "old");
    // Taken after the setup and over the whole scratch folder, so a refused rename that still
    // changed something at either path shows up.
    const auto before = test::treeSnapshot(dir.path());
    const Status renamed = c.rename(from, to);
    if (c.moves) {
      ASSERT_THAT(renamed, IsOk());
      // If the lookup itself fails, value_or gives other, so the failure cannot pass for a missing
      // path.
      EXPECT_EQ(lookupPath(from).value_or(PathKind::other), PathKind::missing);
      EXPECT_EQ(contents(c.from == Kind::file ? to : to / "catalog.json"), "new");
      continue;
    }
    ASSERT_FALSE(renamed.has_value());
    EXPECT_EQ(is(renamed.error(), errFileExists), c.existsError) << renamed.error().message();
    EXPECT_EQ(test::treeSnapshot(dir.path()), before);
  }
}

TEST(UniqueNames, EachCallCreatesAFreshNameWithThePrefixAndSuffix) {
  test::ScratchDir dir;
  // The random part is 16 lower-case hex digits, or 64 bits. The dots are escaped so that they
  // match only dots.
  const std::regex fileName(R"(\.kelvra-update-[0-9a-f]{16}\.exe)");
  auto first = createUniqueFile(dir.path(), ".kelvra-update-", ".exe");
  auto second = createUniqueFile(dir.path(), ".kelvra-update-", ".exe");
  ASSERT_THAT(first, IsOk());
  ASSERT_THAT(second, IsOk());
  EXPECT_NE(first->path, second->path);
  EXPECT_EQ(first->path.parent_path(), dir.path());
  EXPECT_TRUE(std::regex_match(pathToUtf8(first->path.filename()), fileName))
      << pathToUtf8(first->path);
  // The file comes back already open beside its path, so the test writes through that handle and
  // closes it before reading by name.
  ASSERT_THAT(first->file.write("staged"), IsOk());
  ASSERT_THAT(first->file.close(), IsOk());
  EXPECT_EQ(contents(first->path), "staged");

  const std::regex folderName(R"(kelvra-app-update-[0-9a-f]{16})");
  auto folder = createUniqueDirectory(dir.path(), "kelvra-app-update-");
  auto another = createUniqueDirectory(dir.path(), "kelvra-app-update-");
  ASSERT_THAT(folder, IsOk());
  ASSERT_THAT(another, IsOk());
  EXPECT_NE(*folder, *another);
  EXPECT_TRUE(std::regex_match(pathToUtf8(folder->filename()), folderName)) << pathToUtf8(*folder);
  EXPECT_EQ(lookupPath(*folder).value_or(PathKind::other), PathKind::directory);
  // A folder that exists is reported as such, so that a fresh name can be drawn.
  auto again = createPrivateDirectory(*folder);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(is(again.error(), errFileExists)) << again.error().message();
}

TEST(Remove, AFileOrAnEmptyFolderAndSaysWhenNothingWasThere) {
  test::ScratchDir dir;
  const auto file = dir.path() / "update.exe";
  const auto folder = dir.path() / "kelvra-app-update-1";
  test::writeFile(file, "MZ");
  std::filesystem::create_directory(folder);
  test::writeFile(folder / "update.exe", "MZ");

  // The results keep three outcomes apart: true for removed, false for nothing there, and an error
  // for a refusal. Each value_or falls back to the opposite of the expected answer, so an error
  // cannot pass as either.
  EXPECT_EQ(removeFile(file).value_or(false), true);
  EXPECT_EQ(removeFile(file).value_or(true), false);
  EXPECT_FALSE(removeEmptyDirectory(folder).has_value()) << "a folder with a file stays";
  EXPECT_TRUE(test::pathExists(folder / "update.exe"));
  // The file has to go first; only then does the folder count as empty and can be removed.
  EXPECT_EQ(removeFile(folder / "update.exe").value_or(false), true);
  EXPECT_EQ(removeEmptyDirectory(folder).value_or(false), true);
  EXPECT_EQ(removeEmptyDirectory(folder).value_or(true), false);
}

TEST(ReplaceFile, TheReplacementTakesTheNameAndThePreviousFileTheBackupName) {
  test::ScratchDir dir;
  const auto target = dir.path() / "KelvraUpdater.exe";
  // The replacement and the backup lie beside the target, so the names stay within one file
  // system, which a plain rename needs.
  const auto replacement = dir.path() / ".kelvra-update-1.exe";
  const auto backup = dir.path() / ".kelvra-previous-1.exe";
  test::writeFile(target, "old");
  test::writeFile(replacement, "new");
  ASSERT_THAT(replaceFile(target, replacement, backup), IsOk());
  EXPECT_EQ(contents(target), "new");
  EXPECT_EQ(contents(backup), "old");
  // The replacement's old name must be gone: the file is moved, not copied.
  EXPECT_FALSE(test::pathExists(replacement));

  // Without a target nothing moves.
  const auto missing = dir.path() / "missing.exe";
  // The first call used up the replacement, so it is written anew, and a backup name not yet taken
  // is passed for the second call.
  test::writeFile(replacement, "newer");
  EXPECT_FALSE(replaceFile(missing, replacement, dir.path() / ".kelvra-previous-2.exe"));
  EXPECT_EQ(contents(replacement), "newer");
  EXPECT_FALSE(test::pathExists(missing));
  EXPECT_FALSE(test::pathExists(dir.path() / ".kelvra-previous-2.exe"));
}

TEST(ResolveLinks, GivesTheAbsolutePathOfTheFileItself) {
  test::ScratchDir dir;
  // The folder name is not ASCII, so the path has to come through resolving with such letters
  // intact.
  const auto real = dir.path() / "Программа" / "KelvraUpdater.exe";
  std::filesystem::create_directory(real.parent_path());
  test::writeFile(real, "MZ");
  auto resolved = resolveLinks(real);
  ASSERT_THAT(resolved, IsOk());
  EXPECT_TRUE(resolved->is_absolute()) << pathToUtf8(*resolved);
  // Compares the files rather than the spelling of the paths, because the scratch folder may
  // itself be reached through a link and then resolves to different text.
  EXPECT_TRUE(std::filesystem::equivalent(*resolved, real)) << pathToUtf8(*resolved);
  EXPECT_EQ(resolved->filename(), real.filename());
  // Through a link, as a program started from a link would be. (Making one on Windows needs a
  // privilege that tests do not have.)
  const auto link = dir.path() / "link.exe";
  // With an error_code the call reports failure instead of throwing, so the link part is skipped
  // where links cannot be made.
  std::error_code linked;
  std::filesystem::create_symlink(real, link, linked);
  if (!linked) {
    auto through = resolveLinks(link);
    ASSERT_THAT(through, IsOk());
    EXPECT_TRUE(std::filesystem::equivalent(*through, real)) << pathToUtf8(*through);
    // The name must be that of the real file, not link.exe.
    EXPECT_EQ(through->filename(), real.filename());
  }
  EXPECT_FALSE(resolveLinks(dir.path() / "missing.exe").has_value());
}

TEST(ModificationTime, MissingFileHasNoTimeAndSubSecondsAreKept) {
  test::ScratchDir dir;
  const auto path = dir.path() / "UPDATE.TXT";
  auto none = modificationTime(path);
  // A missing file is not an error here: the call succeeds and holds an empty optional. Later
  // checks therefore unwrap twice, first the result and then the time.
  ASSERT_THAT(none, IsOk());
  EXPECT_FALSE(none->has_value());

  test::writeFile(path, "Результат обновления: Успешно");
  auto first = modificationTime(path);
  ASSERT_THAT(first, IsOk());
  ASSERT_TRUE(first->has_value());
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // The 60 seconds allow for coarse file times and a slow run; the exact comparison comes further
  // down.
  EXPECT_NEAR(static_cast<double>((*first)->seconds),
              static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(now).count()),
              60.0);

  // A known instant comes back exactly (the Windows epoch of 1601 is converted right).
  using std::chrono::file_clock;
  // Given in Unix seconds. from_sys converts it to the file clock, whose own epoch depends on the
  // library.
  const auto newYear = std::chrono::sys_seconds(std::chrono::seconds(1767225600));
  std::filesystem::last_write_time(path, file_clock::from_sys(newYear));
  auto known = modificationTime(path);
  ASSERT_THAT(known, IsOk());
  ASSERT_TRUE(known->has_value());
  EXPECT_EQ(**known, (FileTime{1767225600, 0}));

  // Half a second more must show: precision is not rounded to seconds. The C++ library of the
  // Windows build sets whole seconds only, so there the check has nothing to look at.
  const auto later = file_clock::from_sys(newYear) + std::chrono::milliseconds(500);
  std::filesystem::last_write_time(path, later);
  // Reads back what was really stored: if the half second was lost when it was set, the test ends
  // here without a failure.
  if (std::filesystem::last_write_time(path) != later) return;
  auto precise = modificationTime(path);
  ASSERT_THAT(precise, IsOk());
  ASSERT_TRUE(precise->has_value());
  // The second field counts nanoseconds, so 500 ms reads as 500000000.
  EXPECT_EQ(**precise, (FileTime{1767225600, 500000000}));
}

}  // namespace
}  // namespace kelvra
