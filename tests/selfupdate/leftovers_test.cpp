#include "selfupdate/leftovers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/pe_header.h"
#include "base/time.h"
#include "support/file_hold.h"
#include "support/firmware.h"
#include "support/fixtures.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* hex = "0123456789abcdef";

std::string withHex(std::string_view prefix, std::string_view suffix = {}) {
  return std::string(prefix) + hex + std::string(suffix);
}

// An executable's headers for the machine, so the sweep can tell which program it belongs to.
std::string executable(std::uint16_t machine) { return test::peBytes(0x80, machine, 1024); }

// Paths under the fixture with "/" between elements, what is left after a sweep.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto& [name, hash] : test::treeSnapshot(root)) {
    std::string key = name;
    std::replace(key.begin(), key.end(), '\\', '/');
    out[key] = hash;
  }
  return out;
}

// Each row makes its own program folder ("program/") and temporary folder ("temp/"); a path
// ending in "/" is a folder, one ending in "|x64" or "|x86" an executable for that machine.
// The sweep runs an hour after they were made, or at once for a row that is "young", as the
// program `running` names; only the paths listed as removed may go.
TEST(RemoveUpdateLeftovers, RemovesOnlyOldNamesThisProgramMakesInItsOwnPlaces) {
  const std::string backup = withHex(".kelvra-previous-", ".exe");
  const std::string otherBackup = ".kelvra-previous-fedcba9876543210.exe";
  const std::string staging = withHex(".kelvra-update-", ".exe");
  const std::string probe = withHex(".kelvra-write-");
  const std::string folder = withHex("kelvra-app-update-");
  struct Case {
    const char* name;
    std::vector<std::string> made;
    std::vector<std::string> removed;
    bool young = false;
    std::string running = "program/KelvraUpdater.exe";
  };
  const Case cases[] = {
      {"the previous version kept because another copy ran, a staging copy, a write probe",
       {"program/KelvraUpdater.exe|x64", "program/" + backup + "|x64", "program/" + staging,
        "program/" + probe},
       {"program/" + backup, "program/" + staging, "program/" + probe}},
      {.name = "the x86 program's previous version beside it",
       .made = {"program/KelvraUpdater-x86.exe|x86", "program/" + backup + "|x86"},
       .removed = {"program/" + backup},
       .running = "program/KelvraUpdater-x86.exe"},
      {.name = "the x86 program under the x64 name, a renamed program",
       .made = {"program/KelvraUpdater.exe|x86", "program/" + backup + "|x86"},
       .removed = {"program/" + backup}},
      {"both programs in one folder: only the running one's previous version goes",
       {"program/KelvraUpdater.exe|x64", "program/KelvraUpdater-x86.exe|x86",
        "program/" + backup + "|x64", "program/" + otherBackup + "|x86"},
       {"program/" + backup}},
      // A replacement that failed with the program file gone told the user to restore these.
      {.name = "the x64 previous version with the x86 program running beside it",
       .made = {"program/KelvraUpdater-x86.exe|x86", "program/" + backup + "|x64"},
       .removed = {},
       .running = "program/KelvraUpdater-x86.exe"},
      {"the x86 previous version with the x64 program running beside it",
       {"program/KelvraUpdater.exe|x64", "program/" + backup + "|x86"},
       {}},
      {.name = "the previous version started itself",
       .made = {"program/" + backup + "|x64", "program/" + otherBackup + "|x64"},
       .removed = {},
       .running = "program/" + backup},
      {"the running program's file gone", {"program/" + backup + "|x64"}, {}},
      {"a previous version that is no executable",
       {"program/KelvraUpdater.exe|x64", "program/" + backup},
       {}},
      {"update.exe's folder after update.exe failed, and an empty one",
       {"temp/" + folder + "/", "temp/" + folder + "/update.exe",
        "temp/kelvra-app-update-fedcba9876543210/"},
       {"temp/" + folder + "/update.exe", "temp/" + folder + "/",
        "temp/kelvra-app-update-fedcba9876543210/"}},
      {"names this program does not make",
       {"program/.kelvra-previous-0123456789ABCDEF.exe",   // upper-case digits
        "program/.kelvra-previous-0123456789abcde.exe",    // 15 digits
        "program/.kelvra-previous-0123456789abcdef0.exe",  // 17 digits
        "program/" + withHex(".kelvra-previous-"),         // no .exe
        "program/" + withHex(".kelvra-update-", ".exe.bak"),
        "program/" + withHex(".kelvra-write-", ".exe"),
        "program/" + withHex("kelvra-previous-", ".exe"),  // not hidden
        "program/updater.json", "temp/" + withHex("kelvra-app-update-", ".exe") + "/",
        "temp/" + withHex("kelvra-other-") + "/",
        "temp/" + withHex("kelvra-other-") + "/update.exe"},
       {}},
      {"a folder under a leftover's name in the program's folder, a file under a folder's name",
       {"program/" + backup + "/", "program/" + backup + "/inner.exe", "temp/" + folder},
       {}},
      {"an update folder holding more than update.exe, or something else",
       {"temp/" + folder + "/", "temp/" + folder + "/update.exe", "temp/" + folder + "/x.dll",
        "temp/kelvra-app-update-fedcba9876543210/",
        "temp/kelvra-app-update-fedcba9876543210/KelvraUpdater.exe",
        "temp/kelvra-app-update-1111111111111111/",
        "temp/kelvra-app-update-1111111111111111/update.exe/"},
       {}},
      {"just made: a hand-over may be under way, its folder and the program's folder stay",
       {"program/KelvraUpdater.exe|x64", "program/" + backup + "|x64", "temp/" + folder + "/",
        "temp/" + folder + "/update.exe"},
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    fs::create_directories(dir.path() / "program");
    fs::create_directories(dir.path() / "temp");
    for (const std::string& made : c.made) {
      const std::size_t bar = made.find('|');
      const fs::path path = dir.path() / pathFromUtf8(made.substr(0, bar));
      if (made.ends_with('/')) {
        fs::create_directories(path);
      } else if (bar == std::string::npos) {
        test::writeFile(path, "MZ " + made);
      } else {
        test::writeFile(path, executable(made.ends_with("x86") ? machineI386 : machineAmd64));
      }
    }
    const auto before = tree(dir.path());
    const TimePoint now = nowUtc() + (c.young ? 0min : 60min);
    const auto removed =
        removeUpdateLeftovers(dir.path() / pathFromUtf8(c.running), dir.path() / "temp", now);
    auto expected = before;
    for (const std::string& gone : c.removed) {
      std::string key = gone.ends_with('/') ? gone.substr(0, gone.size() - 1) : gone;
      ASSERT_EQ(expected.erase(key), 1u) << key;
    }
    EXPECT_EQ(tree(dir.path()), expected);
    // Folders are reported once, with the update.exe they held.
    const std::size_t files = std::count_if(c.removed.begin(), c.removed.end(), [](auto& path) {
      return !path.starts_with("temp/") || path.ends_with('/');
    });
    EXPECT_EQ(removed.size(), files);
  }
}

// A leftover that is in use stays, and an update.exe in use means a hand-over may be running:
// the previous version it may still need to restore is left alone as well.
TEST(RemoveUpdateLeftovers, WhatIsInUseStaysAndAHandOverInUseKeepsTheProgramFolder) {
  test::ScratchDir dir;
  const fs::path program = dir.path() / "program";
  const fs::path temporary = dir.path() / "temp";
  const fs::path update = temporary / withHex("kelvra-app-update-") / "update.exe";
  const fs::path backup = program / withHex(".kelvra-previous-", ".exe");
  fs::create_directories(program);
  fs::create_directories(update.parent_path());
  test::writeFile(update, "MZ new");
  // Beside its program, so that only being in use keeps it.
  test::writeFile(program / "KelvraUpdater.exe", executable(machineAmd64));
  test::writeFile(backup, executable(machineAmd64));
  std::shared_ptr<void> held = test::holdWithoutDeleteSharing(update);
  if (!held) GTEST_SKIP() << "Windows share modes; a POSIX file can be removed while open";
  const auto before = tree(dir.path());
  EXPECT_TRUE(
      removeUpdateLeftovers(program / "KelvraUpdater.exe", temporary, nowUtc() + 1h).empty());
  EXPECT_EQ(tree(dir.path()), before);

  held.reset();
  const std::shared_ptr<void> backupHeld = test::holdWithoutDeleteSharing(backup);
  ASSERT_TRUE(backupHeld);
  const auto removed =
      removeUpdateLeftovers(program / "KelvraUpdater.exe", temporary, nowUtc() + 1h);
  EXPECT_EQ(removed, std::vector<fs::path>{update.parent_path()});
  EXPECT_TRUE(test::pathExists(backup));
}

// Links are removed as links, never followed: a link under a leftover's name, or an update
// folder that is a link to a folder holding update.exe, leaves what it points to alone.
TEST(RemoveUpdateLeftovers, NeverFollowsALink) {
  test::ScratchDir dir;
  const fs::path program = dir.path() / "program";
  const fs::path temporary = dir.path() / "temp";
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(program);
  fs::create_directories(temporary);
  fs::create_directories(elsewhere);
  test::writeFile(elsewhere / "update.exe", "MZ someone's");
  std::error_code linked;
  fs::create_symlink(elsewhere / "update.exe", program / withHex(".kelvra-previous-", ".exe"),
                     linked);
  if (linked) GTEST_SKIP() << "no symbolic links here: " << linked.message();
  fs::create_directory_symlink(elsewhere, temporary / withHex("kelvra-app-update-"), linked);
  ASSERT_FALSE(linked) << linked.message();
  const auto before = tree(dir.path());
  EXPECT_TRUE(
      removeUpdateLeftovers(program / "KelvraUpdater.exe", temporary, nowUtc() + 1h).empty());
  EXPECT_EQ(tree(dir.path()), before);
}

}  // namespace
}  // namespace kelvra
