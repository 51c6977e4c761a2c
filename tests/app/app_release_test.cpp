/*
 * Checks that a release folder built from two Windows executables verifies, and that bad input or
 * a later change to the folder is refused. The fixture writes both executables into a scratch
 * directory and builds into a subfolder that must not exist beforehand. Tests then either verify
 * that folder, read its manifest and files back, or count directory entries to prove that a
 * refused build left nothing.
 */
#include "app/app_release.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/crypto.h"
#include "base/files.h"
#include "base/pe_header.h"
#include "base/read.h"
#include "selfupdate/manifest.h"
#include "support/firmware.h"
#include "support/fixtures.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;
using test::HasMessage;
using test::IsOk;

// The inputs lie beside the output folder, not in it, so the folder holds only what the build put
// there.
class AppReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::writeFile(x86(), x86Bytes_);
    test::writeFile(x64(), x64Bytes_);
  }
  fs::path x86() const { return scratch_->path() / "in-x86.exe"; }
  fs::path x64() const { return scratch_->path() / "in-x64.exe"; }
  fs::path out() const { return scratch_->path() / "update"; }
  AppReleaseInput input() const { return {"1.4.0", "test", x86(), x64()}; }
  Status build(const AppReleaseInput& in) const {
    // The date given to the build lies 30 days after now_, the same moment the tests verify at, so
    // the result does not depend on how long a test takes.
    return buildAppRelease(in, out(), key_.privateKey, now_ + std::chrono::hours(24 * 30));
  }
  // Only the two inputs, so nothing was left behind by a refused build.
  std::size_t entriesInScratch() const {
    // The iterator does not descend into subfolders, so an output folder counts as one entry
    // whatever it holds.
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& item : fs::directory_iterator(scratch_->path())) ++n;
    return n;
  }

  // The two sizes differ, so manifest entries with swapped files would show in the size as well as
  // in the hash.
  const std::string x86Bytes_ = test::peBytes(0x80, machineI386, 3000);
  const std::string x64Bytes_ = test::peBytes(0x80, machineAmd64, 5000);
  std::unique_ptr<test::ScratchDir> scratch_ = std::make_unique<test::ScratchDir>();
  const Ed25519KeyPair key_ = test::testKey();
  const TimePoint now_ = nowUtc();
};

TEST_F(AppReleaseTest, BuildsAFolderThatVerifies) {
  ASSERT_THAT(build(input()), IsOk());
  EXPECT_THAT(verifyAppRelease(out(), "test", key_.publicKey, now_), IsOk());

  // verifyAppRelease returns only a status, so the manifest is verified once more here to get at
  // its fields.
  auto envelope = readSmallFile(out() / "catalog.json", softwareManifestLimit);
  ASSERT_THAT(envelope, IsOk());
  ApplicationSource source;
  source.channel = "test";
  source.publicKey = key_.publicKey;
  auto m = verifySoftwareManifest(*envelope, source, now_);
  ASSERT_THAT(m, IsOk());
  EXPECT_EQ(m->version, "1.4.0");
  ASSERT_EQ(m->releases->size(), 2u);
  // The order is part of the expectation: the 386 entry comes first, and only its file name
  // carries an architecture suffix.
  EXPECT_EQ((*m->releases)[0], (softwareRelease{"386", "KelvraUpdater-x86.exe", 3000,
                                                 sha256Hex(x86Bytes_)}));
  EXPECT_EQ((*m->releases)[1], (softwareRelease{"amd64", "KelvraUpdater.exe", 5000,
                                                 sha256Hex(x64Bytes_)}));
  auto copied = readSmallFile(out() / "KelvraUpdater-x86.exe", 1 << 20);
  ASSERT_THAT(copied, IsOk());
  EXPECT_EQ(*copied, x86Bytes_);
  // The preferred separator is a backslash on Windows, so the permission check runs only on POSIX
  // systems, where owner_all means mode 0700: no access for group or others.
  if (fs::path::preferred_separator == '/') {
    EXPECT_EQ(fs::status(out()).permissions(), fs::perms::owner_all);
  }
}

TEST_F(AppReleaseTest, RefusedBuildsLeaveNothingBehind) {
  // This file belongs to the last case, but it exists during all of them and so counts in every
  // total below.
  test::writeFile(scratch_->path() / "text.exe", std::string(300, 'x'));
  struct Case {
    const char* name;
    std::function<void(AppReleaseInput&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"version of two numbers", [](AppReleaseInput& in) { in.version = "1.4"; },
       "Версия программы должна состоять из трёх чисел, например 1.4.0"},
      {"version with a leading zero", [](AppReleaseInput& in) { in.version = "1.04.0"; },
       "Версия программы должна состоять из трёх чисел, например 1.4.0"},
      {"unknown channel", [](AppReleaseInput& in) { in.channel = "beta"; },
       "Укажите -channel test или production"},
      {"the x64 executable given as x86", [this](AppReleaseInput& in) { in.x86 = x64(); },
       "-x86: EXE предназначен для другой системы"},
      {"the x86 executable given as x64", [this](AppReleaseInput& in) { in.x64 = x86(); },
       "-x64: EXE предназначен для другой системы"},
      {"no executable", [this](AppReleaseInput& in) { in.x64 = scratch_->path() / "text.exe"; },
       "-x64 (Нет заголовка MZ программы Windows)"},
  };
  // Each case starts from valid input and changes one field, so the refusal can only come from
  // that field.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppReleaseInput in = input();
    c.change(in);
    EXPECT_THAT(build(in), HasMessage(c.message));
    EXPECT_FALSE(fs::exists(out()));
    // The two inputs and text.exe make 3; a temporary file or folder left by the build would make
    // it more.
    EXPECT_EQ(entriesInScratch(), 3u);
  }
  AppReleaseInput missing = input();
  missing.x86 = scratch_->path() / "absent.exe";
  EXPECT_FALSE(build(missing).has_value());
  EXPECT_FALSE(fs::exists(out()));

  fs::create_directory(out());
  // An existing folder is refused even when empty, and the refusal must not remove or fill it. It
  // is the fourth entry counted below.
  EXPECT_THAT(build(input()), HasMessage("Папка публикации уже существует"));
  EXPECT_TRUE(fs::is_empty(out()));
  EXPECT_EQ(entriesInScratch(), 4u);
}

TEST_F(AppReleaseTest, VerifyRefusesAFolderThatDiffersFromItsManifest) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string channel;
    std::string publicKey;
    const char* message;
  };
  // The first two cases leave the folder as built and vary only what the caller expects; the other
  // two alter the files under an intact manifest.
  const Case cases[] = {
      {"another key", [] {}, "test", test::testKey('o').publicKey,
       "Не удалось проверить подпись обновления программы"},
      {"another channel", [] {}, "production", key_.publicKey,
       "Некорректные сведения об обновлении программы"},
      {"an extra file", [this] { test::writeFile(out() / "notes.txt", "x"); }, "test",
       key_.publicKey, "Лишний файл в папке публикации: notes.txt"},
      {"a changed executable",
       [this] {
         std::string changed = x64Bytes_;
         // Flipping one bit keeps the length at 5000, so a comparison of sizes would miss it and
         // only the hash can tell.
         changed[4000] ^= 1;
         fs::remove(out() / "KelvraUpdater.exe");
         test::writeFile(out() / "KelvraUpdater.exe", changed);
       },
       "test", key_.publicKey, "KelvraUpdater.exe: файл не совпадает с манифестом"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A build refuses an existing folder, so the previous case's one must go first. On the first
    // pass there is none, which remove_all accepts.
    fs::remove_all(out());
    ASSERT_THAT(build(input()), IsOk());
    c.change();
    EXPECT_THAT(verifyAppRelease(out(), c.channel, c.publicKey, now_), HasMessage(c.message));
  }
}

}  // namespace
}  // namespace kelvra
