/*
 * Checks the decisions made when a running program hands its update over to another process: which
 * arguments and paths are accepted, how long clean-up and replacement are retried, and which
 * message the user gets. Each test is a table of cases run through one function. Where that
 * function would touch files or wait, the test passes in lambdas that return prepared results and
 * count the calls, so no file is removed or replaced and no real time passes.
 */
#include "selfupdate/handover.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"
#include "support/fixtures.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An absolute path on this platform ("C:\..." on Windows, "/..." elsewhere).
fs::path absolute(const std::string& relative) {
  // Only the root of the temporary folder is used: /tmp gives /Programs/Kelvra/KelvraUpdater.exe.
  // The tests treat these paths as text and create nothing there.
  return fs::temp_directory_path().root_path() / "Programs" / pathFromUtf8(relative);
}

TEST(HandoverTest, ApplyArgumentsNeedAnAbsoluteExeAndAnotherProcess) {
  struct Case {
    const char* name;
    fs::path target;
    std::int64_t parent;
    bool valid;
  };
  // The extension is accepted in either case. The name ".exe" alone is valid too, although
  // std::filesystem reports no extension for it, so a check built on path::extension() would fail
  // that row. The parent id must be positive and differ from 77, the process's own id, since a
  // process cannot wait for its own end.
  const Case cases[] = {
      {"absolute .exe", absolute("Kelvra/KelvraUpdater.exe"), 4242, true},
      {"upper-case .EXE", absolute("Kelvra/KelvraUpdater.EXE"), 4242, true},
      {"a file named .exe", absolute("Kelvra/.exe"), 4242, true},
      {"relative", fs::path("Kelvra") / "KelvraUpdater.exe", 4242, false},
      {".exe.bak", absolute("Kelvra/KelvraUpdater.exe.bak"), 4242, false},
      {"no extension", absolute("Kelvra/KelvraUpdater"), 4242, false},
      {"exe without the dot", absolute("Kelvra/KelvraUpdaterexe"), 4242, false},
      {"parent 0", absolute("Kelvra/KelvraUpdater.exe"), 0, false},
      {"negative parent", absolute("Kelvra/KelvraUpdater.exe"), -1, false},
      {"its own id as parent", absolute("Kelvra/KelvraUpdater.exe"), 77, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validApplyArguments(c.target, c.parent, 77), c.valid) << c.name;
  }
}

TEST(HandoverTest, OnlyUpdateExeInAnUpdateFolderOfTheTemporaryFolderIsTheHandedOverCopy) {
  const fs::path temp = absolute("Temp");
  struct Case {
    const char* name;
    fs::path path;
    bool handedOver;
  };
  // Paths are judged after "." and ".." are resolved. The last row leaves Temp through two ".."
  // and ends in Programs/x/kelvra-app-update-2, whose parent is not Temp, although the folder and
  // file names fit. Unlike the target's extension above, update.exe must match in case.
  const Case cases[] = {
      {"the handed-over copy", temp / "kelvra-app-update-3f9a" / "update.exe", true},
      {"the prefix alone", temp / "kelvra-app-update-" / "update.exe", true},
      {"redundant separators and dots", temp / "." / "kelvra-app-update-1" / "." / "update.exe",
       true},
      {"outside the temporary folder", absolute("Other") / "kelvra-app-update-1" / "update.exe",
       false},
      {"folder without the prefix", temp / "other-update-1" / "update.exe", false},
      {"subfolder of an update folder", temp / "kelvra-app-update-1" / "sub" / "update.exe", false},
      {"another file name", temp / "kelvra-app-update-1" / "KelvraUpdater.exe", false},
      {"the name in another case", temp / "kelvra-app-update-1" / "UPDATE.EXE", false},
      {"the temporary folder's own file", temp / "update.exe", false},
      {"back out of the temporary folder",
       temp / "kelvra-app-update-1" / ".." / ".." / "x" / "kelvra-app-update-2" / "update.exe",
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isHandedOverCopy(c.path, temp), c.handedOver) << c.name;
    // Appending "" adds a trailing separator, which std::filesystem counts as an extra empty
    // element. The folder comparison must not depend on it.
    EXPECT_EQ(isHandedOverCopy(c.path, temp / ""), c.handedOver) << c.name << ", temp with /";
  }
}

TEST(HandoverTest, CleanUpTriesUntilTheFileIsGoneThenRemovesTheFolder) {
  struct Case {
    const char* name;
    std::vector<Removal> results;  // of each attempt, the last repeated
    bool cleaned;
    int attempts;
    int stoppedAtPause = 0;  // the pause during which the program ends; 0 for none
  };
  // A file that is already missing counts as cleaned, just like one removed now. A file that stays
  // in use is given up after 30 attempts.
  const Case cases[] = {
      {"removed at once", {Removal::removed}, true, 1},
      {"already gone", {Removal::missing}, true, 1},
      {"in use for two attempts", {Removal::failed, Removal::failed, Removal::removed}, true, 3},
      {"never removable", {Removal::failed}, false, 30},
      // The program ends during the third pause: no attempt follows.
      {"stopped while waiting", {Removal::failed}, false, 3, 3},
  };
  for (const Case& c : cases) {
    int attempts = 0, pauses = 0, folders = 0;
    // The steps are, in order, the attempt to remove the file, the removal of its folder, and the
    // pause, which returns false when the program is ending.
    const CleanupSteps steps{
        [&] {
          // The index stops at the last result, so {failed} answers all 30 attempts. The list must
          // not be empty, or size() - 1 would wrap round.
          const auto i = static_cast<std::size_t>(attempts++);
          return c.results[std::min(i, c.results.size() - 1)];
        },
        [&] { ++folders; },
        [&] { return ++pauses != c.stoppedAtPause; },
    };
    EXPECT_EQ(removeHandedOverCopy(steps), c.cleaned) << c.name;
    EXPECT_EQ(attempts, c.attempts) << c.name;
    // Pauses lie only between attempts: 3 attempts take 2 pauses, 30 take 29. When the program
    // ends during a pause, that pause has no attempt after it, so the counts are equal.
    EXPECT_EQ(pauses, c.stoppedAtPause != 0 ? c.stoppedAtPause : c.attempts - 1) << c.name;
    // The folder is removed once, and only after the file is gone.
    EXPECT_EQ(folders, c.cleaned ? 1 : 0) << c.name;
  }
}

TEST(HandoverTest, ReplacementRetriesOnlyBusyFailuresUntilTheLimit) {
  struct Case {
    const char* name;
    std::vector<ReplaceAttempt> results;  // the last repeated
    bool done;
    int attempts;
  };
  // Only busy leads to another attempt. In the third row failed comes second and ends the loop,
  // with time still left before the limit.
  const Case cases[] = {
      {"at once", {ReplaceAttempt::done}, true, 1},
      {"busy, then done",
       {ReplaceAttempt::busy, ReplaceAttempt::busy, ReplaceAttempt::done},
       true,
       3},
      {"another failure ends it", {ReplaceAttempt::busy, ReplaceAttempt::failed}, false, 2},
      // Attempts at 0, 250 ms, ... 15 s: the one at the deadline is the last.
      {"busy for good", {ReplaceAttempt::busy}, false, 61},
  };
  for (const Case& c : cases) {
    // A clock that moves only when the wait step below advances it, so the 15 s limit is reached
    // without waiting.
    std::chrono::steady_clock::time_point clock{};
    int attempts = 0;
    std::vector<std::chrono::milliseconds> waits;
    const ReplaceSteps steps{
        [&] {
          const auto i = static_cast<std::size_t>(attempts++);
          return c.results[std::min(i, c.results.size() - 1)];
        },
        [&] { return clock; },
        [&](std::chrono::milliseconds d) {
          waits.push_back(d);
          clock += d;
        },
    };
    EXPECT_EQ(replaceWithRetries(steps, 15s), c.done) << c.name;
    EXPECT_EQ(attempts, c.attempts) << c.name;
    // The interval stays at 250 ms and does not grow: 60 waits add up to 15 s, which makes 61
    // attempts.
    for (const auto w : waits) EXPECT_EQ(w, 250ms) << c.name;
  }
}

TEST(HandoverTest, OnlyALostTargetWithAStrandedBackupNamesTheBackup) {
  const fs::path backup = absolute("Kelvra/.kelvra-previous-1.exe");
  const std::string named = "Предыдущая версия сохранена в " + pathToUtf8(backup) +
                            ". Перезапустите программу после восстановления файла";
  const std::string close = "Закройте другие копии программы и повторите обновление";
  struct Case {
    const char* name;
    bool targetExists, backupExists, restored;
    std::string message;
    bool restoreTried;
  };
  // The rename back is tried only when the target is gone and a backup exists. If it succeeds, the
  // program file is in place again and the ordinary message is enough; only if it fails must the
  // user learn where the backup lies.
  const Case cases[] = {
      {"target still there", true, true, false, close, false},
      {"no backup", false, false, false, close, false},
      {"backup renamed back", false, true, true, close, true},
      {"backup stranded", false, true, false, named, true},
  };
  for (const Case& c : cases) {
    bool tried = false;
    // The restore step is passed as a function so that the test can see whether it was called at
    // all.
    const Error e = replacementFailure(
        c.targetExists, c.backupExists,
        [&] {
          tried = true;
          return c.restored;
        },
        backup);
    EXPECT_EQ(e.message(), c.message) << c.name;
    EXPECT_EQ(tried, c.restoreTried) << c.name;
  }
}

TEST(HandoverTest, OnlyAnEndedOrAbsentParentLetsTheUpdateGoOn) {
  struct Case {
    const char* name;
    Result<ProcessEnd> waited;
    std::string message;  // empty: the update goes on
  };
  // A process that still runs is a successful wait with its own message, while a process that
  // cannot be opened is an error. The system's text in that error is replaced by a message for the
  // user.
  const Case cases[] = {
      {"ended while waiting", ProcessEnd::ended, ""},
      {"gone before the wait", ProcessEnd::absent, ""},
      {"still running after the limit", ProcessEnd::stillRunning,
       "Закройте предыдущую версию программы и повторите обновление"},
      {"cannot be opened", fail(Error("OpenProcess 4242: Access denied")),
       "Не удалось дождаться закрытия программы"},
  };
  for (const Case& c : cases) {
    const Status outcome = parentWaitOutcome(c.waited);
    // The error is read only when the outcome failed; success stands for the empty message of the
    // table.
    EXPECT_EQ(outcome ? "" : outcome.error().message(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace kelvra
