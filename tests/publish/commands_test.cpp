/*
 * Runs the release subcommands through runRelease with argument lists as a user would type them,
 * and judges them by the returned message and by what is on disk afterwards. The fixture prepares
 * a scratch folder with one gateway image in "src" and a seed in "key"; build() assembles the
 * arguments that turn these into "pub", and published() reads the resulting catalog back. Refusals
 * are checked by comparing a snapshot of the whole scratch folder before and after. Keygen, build
 * and verify are also chained, so that the output of one is the input of the next.
 */
#include "publish/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/files.h"
#include "base/json_read.h"
#include "base/read.h"
#include "firmware/signed_catalog.h"
#include "publish/publish.h"
#include "support/access_list.h"
#include "support/firmware.h"
#include "support/fixtures.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;
using test::HasMessage;
using test::IsOk;

class ReleaseCommandTest : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so dir_ and key_ are ready for use here. "pub"
  // is deliberately not created, because a build refuses an output that already exists.
  ReleaseCommandTest() {
    fs::create_directory(path("src"));
    test::writeFile(path("src") / "gw.bin", test::makeImage(0x0801, 0x1023));
    // The key file holds the 32-byte seed as 64 hex digits and a newline, not the whole private
    // key; the seed is the first 32 bytes of privateKey.
    test::writeFile(path("key"), hexEncode(std::string_view(key_.privateKey).substr(0, 32)) + "\n");
  }
  fs::path path(std::string_view name) const { return dir_.path() / pathFromUtf8(name); }
  std::string arg(std::string_view name) const { return pathToUtf8(path(name)); }
  Status release(std::vector<std::string> args) const { return runRelease(args); }
  // The key is a name inside the scratch folder, and naming it does not require the file to exist
  // yet. Whatever is in extra goes last, so a test can add options such as "-days" or a stray
  // positional argument.
  std::vector<std::string> build(std::string_view key, std::vector<std::string> extra = {}) const {
    std::vector<std::string> args{"build", "-key",    arg(key),   "-family", "gateways", "-channel",
                                  "test",  "-source", arg("src"), "-out",    arg("pub")};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  // Reads the payload without checking its signature, which is enough for looking at fields; tests
  // that care about the signature use verify or verifyBundle. A failed read or decode is recorded
  // as a test failure but does not stop the caller.
  signedCatalog published() const {
    auto envelope = readSmallFile(path("pub") / "catalog.json", signedCatalogLimit);
    catalogEnvelope env;
    EXPECT_TRUE(envelope && decodeJSON(*envelope, env));
    signedCatalog c;
    EXPECT_TRUE(decodeJSON(base64DecodeStrict(env.payload).value_or(""), c));
    return c;
  }

  test::ScratchDir dir_;
  Ed25519KeyPair key_ = test::testKey();
};

TEST_F(ReleaseCommandTest, RefusedCommandsChangeNothing) {
  const std::string noCommand = "Укажите команду release keygen, release build или release verify";
  const std::string buildUsage = "Укажите -key, -source, -out и срок действия от 1 до 3650 дней";
  const std::string verifyUsage = "Укажите папку подписанного каталога через -source";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  };
  // The day limits are probed just outside the accepted range, 0 and 3651, and "-days=3651" also
  // covers the form with an equals sign. The key file cases only name their files here; the files
  // are written below, before the loop.
  const Case cases[] = {
      {"no subcommand", {}, noCommand},
      {"unknown subcommand", {"sign", "-key", arg("new")}, noCommand},
      {"subcommand in another case", {"Build"}, noCommand},
      {"keygen without -key", {"keygen"}, "Укажите путь для нового ключа через -key"},
      {"keygen with an extra argument",
       {"keygen", "-key", arg("new"), "extra"},
       "Укажите путь для нового ключа через -key"},
      {"unknown option", {"keygen", "-out", arg("new")}, "неизвестный параметр: -out"},
      {"build without -out", {"build", "-key", arg("key"), "-source", arg("src")}, buildUsage},
      {"build for 0 days", build("key", {"-days", "0"}), buildUsage},
      {"build for 3651 days", build("key", {"-days=3651"}), buildUsage},
      {"build with an extra argument", build("key", {"extra"}), buildUsage},
      {"key file of 63 digits", build("key63"), "Некорректный закрытый ключ"},
      {"key file with a non-hex character", build("keyx"), "Некорректный закрытый ключ"},
      {"key file over 256 bytes", build("keybig"), "Файл превышает допустимый размер"},
      {"verify without -source", {"verify", "-public-key", hexEncode(key_.publicKey)}, verifyUsage},
      {"verify with an extra argument", {"verify", "-source", arg("src"), "x"}, verifyUsage},
      {"verify with a public key of 63 digits",
       {"verify", "-source", arg("src"), "-family", "gateways", "-channel", "test", "-public-key",
        hexEncode(key_.publicKey).substr(1)},
       "Открытый ключ должен содержать 64 шестнадцатеричных символа"},
  };
  const std::string seedHex = hexEncode(std::string_view(key_.privateKey).substr(0, 32));
  // Dropping one digit leaves 63, so this file fails on length alone.
  test::writeFile(path("key63"), seedHex.substr(1) + "\n");
  // 63 digits plus "g" make the right length of 64, so only the bad character can cause the
  // refusal.
  test::writeFile(path("keyx"), seedHex.substr(1) + "g\n");
  // 64 digits, 200 spaces and a newline are 265 bytes, over the 256 limit. Surrounding blanks are
  // otherwise tolerated, so the size is the only thing wrong.
  test::writeFile(path("keybig"), seedHex + std::string(200, ' ') + "\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, after the key files exist, so a leftover is reported under the
    // case that made it.
    const auto before = test::treeSnapshot(dir_.path());
    EXPECT_THAT(release(c.args), HasMessage(c.message));
    EXPECT_EQ(test::treeSnapshot(dir_.path()), before);
  }
}

TEST_F(ReleaseCommandTest, KeygenKeyBuildsAndItsPublicKeyVerifies) {
  ASSERT_THAT(release({"keygen", "-key", arg("new.key")}), IsOk());
  auto text = readSmallFile(path("new.key"), 256);
  ASSERT_TRUE(text.has_value());
  // 64 hex digits and one newline; the size must be right before back() and substr() below mean
  // anything.
  ASSERT_EQ(text->size(), 65u);
  EXPECT_EQ(text->back(), '\n');
  const auto seed = hexDecode(text->substr(0, 64));
  ASSERT_TRUE(seed.has_value());
  EXPECT_EQ(hexEncode(*seed), text->substr(0, 64));  // lower case only

  ASSERT_THAT(release(build("new.key")), IsOk());
  // Derived from the generated seed and not from key_, so the check below shows that the build
  // signed with the new file.
  const std::string publicKey = hexEncode(ed25519FromSeed(*seed).publicKey);
  // "-key" is accepted by verify, and its value names no file made here, yet verification must
  // still succeed.
  EXPECT_THAT(release({"verify", "-key", "ignored", "-source", arg("pub"), "-family", "gateways",
                       "-channel", "test", "-public-key", publicKey}),
              IsOk());
  // Another key does not verify the folder.
  EXPECT_THAT(release({"verify", "-source", arg("pub"), "-family", "gateways", "-channel", "test",
                       "-public-key", hexEncode(key_.publicKey)}),
              HasMessage("Не удалось проверить подпись каталога"));
}

TEST_F(ReleaseCommandTest, KeygenNeverOverwrites) {
  test::writeFile(path("existing.key"), "keep me");
  const auto before = test::treeSnapshot(dir_.path());
  const Status made = release({"keygen", "-key", arg("existing.key")});
  ASSERT_FALSE(made.has_value());
  // Only the file name is looked for, not the whole message.
  EXPECT_NE(made.error().message().find("existing.key"), std::string::npos)
      << made.error().message();
  EXPECT_EQ(test::treeSnapshot(dir_.path()), before);
}

TEST_F(ReleaseCommandTest, KeyFileIsOwnerOnly) {
  if (fs::path::preferred_separator != '/') {
    GTEST_SKIP() << "POSIX modes; Windows uses an owner-only DACL instead";
  }
  ASSERT_THAT(release({"keygen", "-key", arg("new.key")}), IsOk());
  // Compared for equality, so a missing owner bit fails as well as an extra bit for group or
  // others.
  EXPECT_EQ(fs::status(path("new.key")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ReleaseCommandTest, KeyFileGrantsOnlyItsOwner) {
  if (fs::path::preferred_separator == '/') {
    GTEST_SKIP() << "Windows access lists; POSIX modes are checked by KeyFileIsOwnerOnly";
  }
  ASSERT_THAT(release({"keygen", "-key", arg("new.key")}), IsOk());
  EXPECT_THAT(test::readAccessList(path("new.key")), test::IsOwnerOnly(false));
}

TEST_F(ReleaseCommandTest, KeyFileToleratesSpaceAndUpperCase) {
  const std::string seedHex = hexEncode(std::string_view(key_.privateKey).substr(0, 32));
  std::string upper;
  // std::toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char ch : seedHex) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  test::writeFile(path("key"), " \t" + upper + "\r\n");
  ASSERT_THAT(release(build("key")), IsOk());
  // Verifying with the fixture's public key proves that the untidy text was read as the same seed,
  // not merely accepted.
  EXPECT_THAT(verifyBundle(path("pub"), "gateways", "test", key_.publicKey), IsOk());
}

TEST_F(ReleaseCommandTest, DefaultExpiryIsThirtyDaysFromWholeSecond) {
  // The expiry is counted from a whole second, so the lower bound must be floored too: a build at
  // 12:00:00.7 expires at 12:00:00 thirty days later, which an unfloored bound would reject.
  const auto before = std::chrono::floor<std::chrono::seconds>(nowUtc());
  ASSERT_THAT(release(build("key")), IsOk());
  const auto after = nowUtc();
  const Rfc3339Time expires = published().expiresAt;
  EXPECT_EQ(expires.nanos, 0);
  const auto thirtyDays = std::chrono::hours(24 * 30);
  EXPECT_GE(expires.seconds, before + thirtyDays);
  EXPECT_LE(expires.seconds, after + thirtyDays);
}

TEST_F(ReleaseCommandTest, DaysOptionSetsExpiry) {
  const auto before = std::chrono::floor<std::chrono::seconds>(nowUtc());
  // 3650 is the largest accepted value; 3651 is refused in RefusedCommandsChangeNothing.
  ASSERT_THAT(release(build("key", {"-days", "3650"})), IsOk());
  const auto after = nowUtc();
  const Rfc3339Time expires = published().expiresAt;
  EXPECT_GE(expires.seconds, before + std::chrono::hours(24 * 3650));
  EXPECT_LE(expires.seconds, after + std::chrono::hours(24 * 3650));
}

}  // namespace
}  // namespace kelvra
