#include "selfupdate/install.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/read.h"
#include "selfupdate/handover.h"
#include "support/file_hold.h"
#include "support/fixtures.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HasErrorIdentity;
using test::IsOk;

std::string contents(const fs::path& path) {
  return readSmallFile(path, 1 << 20).value_or("<none>");
}

TEST(UpdateQuestion, NamesTheVersionAndBreaksTheLineAfterTheFirstSentence) {
  EXPECT_EQ(updateQuestion("1.0.1"),
            "Доступна версия программы 1.0.1.\nОбновить и перезапустить приложение?");
}

TEST(ReplaceApplicationFile, TheNewFileTakesThePlaceAndNothingElseIsLeft) {
  test::ScratchDir dir;
  const fs::path target = dir.path() / "KelvraUpdater.exe";
  const fs::path staging = dir.path() / ".kelvra-update-0123456789abcdef.exe";
  test::writeFile(target, "previous version");
  test::writeFile(staging, "new version");
  ASSERT_THAT(replaceApplicationFile(staging, target, replaceLimit), IsOk());
  EXPECT_EQ(contents(target), "new version");
  // The previous file is deleted once the new one is in place, and no backup name stays.
  EXPECT_EQ(test::treeSnapshot(dir.path()).size(), 1U);
}

TEST(ReplaceApplicationFile, AMissingTargetIsAFailureThatLeavesTheReplacement) {
  test::ScratchDir dir;
  const fs::path target = dir.path() / "KelvraUpdater.exe";
  const fs::path staging = dir.path() / ".kelvra-update-0123456789abcdef.exe";
  test::writeFile(staging, "new version");
  EXPECT_THAT(replaceApplicationFile(staging, target, replaceLimit),
              HasErrorIdentity(&errCloseOtherCopies));
  EXPECT_FALSE(test::pathExists(target));
  EXPECT_EQ(contents(staging), "new version");
  EXPECT_EQ(test::treeSnapshot(dir.path()).size(), 1U);
}

// Another program that has the file open without allowing its deletion keeps the system from
// replacing it: the attempts go on until the limit, then the previous version is still there.
TEST(ReplaceApplicationFile, ATargetHeldOpenStaysAsItWasAfterTheLimit) {
  test::ScratchDir dir;
  const fs::path target = dir.path() / "KelvraUpdater.exe";
  const fs::path staging = dir.path() / ".kelvra-update-0123456789abcdef.exe";
  test::writeFile(target, "previous version");
  test::writeFile(staging, "new version");
  std::shared_ptr<void> held = test::holdWithoutDeleteSharing(target);
  if (!held) GTEST_SKIP() << "Windows share modes; a POSIX file can be replaced while open";
  const Status replaced = replaceApplicationFile(staging, target, 1s);
  held.reset();
  EXPECT_THAT(replaced, HasErrorIdentity(&errCloseOtherCopies));
  EXPECT_EQ(contents(target), "previous version");
  EXPECT_EQ(contents(staging), "new version");
  EXPECT_EQ(test::treeSnapshot(dir.path()).size(), 2U) << "no backup name is left";
}

// Before the download: a program file that cannot be replaced gets the write-access message at
// once, instead of a download and a vain wait for "other copies". A file another program holds
// may be let go, so it passes here. A read-only file is refused by Windows only: elsewhere the
// folder alone decides.
TEST(CheckTargetReplaceable, AProgramFileThatCannotBeReplacedIsRefusedBeforeTheDownload) {
#ifdef _WIN32
  const bool readOnlyRefused = true;
#else
  const bool readOnlyRefused = false;
#endif
  struct Case {
    const char* name;
    std::function<std::shared_ptr<void>(const fs::path&)> prepare;  // what it returns is kept
    bool refused;
  } cases[] = {
      {"an ordinary file", [](const fs::path&) { return nullptr; }, false},
      {"a read-only file",
       [](const fs::path& target) {
         fs::permissions(target, fs::perms::owner_write | fs::perms::group_write |
                                     fs::perms::others_write, fs::perm_options::remove);
         return nullptr;
       },
       readOnlyRefused},
      {"a file another program holds", &test::holdWithoutDeleteSharing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    const fs::path target = dir.path() / "KelvraUpdater.exe";
    test::writeFile(target, "running version");
    const std::shared_ptr<void> kept = c.prepare(target);
    const Status checked = checkTargetReplaceable(target);
    if (c.refused) {
      EXPECT_THAT(checked, HasErrorIdentity(&errNoWriteAccess));
    } else {
      EXPECT_THAT(checked, IsOk());
    }
    EXPECT_EQ(test::treeSnapshot(dir.path()).size(), 1U) << "nothing is left beside it";
    fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
  }
}

// The handed-over copy in the real temporary folder: only update.exe directly in a
// "kelvra-app-update-" folder directly in it is removed, with its folder; for every other path
// no clean-up starts.
TEST(CleanupApplicationUpdate, RemovesOnlyTheHandedOverCopy) {
  auto temporary = temporaryFolder();
  ASSERT_THAT(temporary, IsOk());
  test::ScratchDir outside;
  std::vector<fs::path> made;  // removed at the end, whatever the test found
  const auto place = [&](const fs::path& file) {
    fs::create_directories(file.parent_path());
    test::writeFile(file, "MZ");
    made.push_back(file.parent_path());
    return file;
  };
  auto folder = [&](std::string_view prefix) {
    auto path = createUniqueDirectory(*temporary, prefix);
    EXPECT_THAT(path, IsOk());
    made.push_back(*path);
    return *path;
  };
  const std::vector<fs::path> refused = {
      place(outside.path() / "kelvra-app-update-1" / "update.exe"),
      place(folder("kelvra-other-") / "update.exe"),
      place(folder("kelvra-app-update-") / "inner" / "update.exe"),
      place(folder("kelvra-app-update-") / "KelvraUpdater.exe"),
  };
  const fs::path handedOver = place(folder("kelvra-app-update-") / "update.exe");

  for (const fs::path& path : refused) {
    EXPECT_FALSE(cleanupApplicationUpdate(path).joinable())
        << "no clean-up for " << pathToUtf8(path);
  }
  std::jthread cleanup = cleanupApplicationUpdate(handedOver);
  ASSERT_TRUE(cleanup.joinable());
  cleanup.join();  // the file goes at the first attempt, and the task ends
  EXPECT_FALSE(test::pathExists(handedOver.parent_path()));
  for (const fs::path& path : refused) EXPECT_TRUE(test::pathExists(path)) << pathToUtf8(path);
  for (const fs::path& path : made) (void)removeTree(path);
}

TEST(WaitForProcessEnd, ARunningProcessIsWaitedForUpToTheLimitAndNoProcessNotAtAll) {
  auto self = waitForProcessEnd(currentProcessId(), 50ms);
  ASSERT_THAT(self, IsOk());
  EXPECT_EQ(*self, ProcessEnd::stillRunning);
  EXPECT_THAT(parentWaitOutcome(self), HasErrorIdentity(&errParentRunning));
  for (const ProcessId none : {ProcessId{0}, ProcessId{-1}, ProcessId{1} << 40}) {
    auto waited = waitForProcessEnd(none, 60s);
    ASSERT_THAT(waited, IsOk());
    EXPECT_EQ(*waited, ProcessEnd::absent) << none;
  }
}

}  // namespace
}  // namespace kelvra
