/*
 * Runs the update check and the executable download against a local HTTPS test server. The fixture
 * points its source at that server and at the public half of the test key. A test queues an answer
 * with serve, then calls applicationUpdate or downloadApplication and looks at the outcome. The
 * answer has to be queued before the call that fetches it. The last test needs no server and so
 * stands outside the fixture.
 */
#include "selfupdate/app_update.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/pe_header.h"
#include "firmware/signed_catalog.h"
#include "support/firmware.h"
#include "support/fixtures.h"
#include "support/test_server.h"

namespace kelvra {
namespace {

using test::HasError;
using test::HasMessage;
using test::IsOk;

constexpr const char* manifestPath = "/klv-documents/apps/kelvra-updater/update/catalog.json";
constexpr const char* x64Path = "/klv-documents/apps/kelvra-updater/update/KelvraUpdater.exe";

// Size and hash come from the bytes given, so an entry matches them even when arch contradicts the
// machine in the executable's header. The download test needs this: entryFor("386", x64_) passes
// the size and hash checks and fails only on the machine.
softwareRelease entryFor(std::string_view arch, const std::string& bytes) {
  return {std::string(arch), std::string(executableName(arch)),
          static_cast<std::int64_t>(bytes.size()), sha256Hex(bytes)};
}

// The signing key is a parameter so that a test can produce a well-formed manifest whose signature
// does not fit the source's public key.
std::string signedManifest(const std::string& version, std::vector<softwareRelease> releases,
                           const Ed25519KeyPair& key) {
  softwareManifest m;
  m.schema = 1;
  m.kind = "kelvra-updater";
  m.channel = "test";
  m.version = version;
  // Counted from the time of the run, so the manifest is still in date whenever the tests are
  // started.
  m.expiresAt = utc(nowUtc() + std::chrono::hours(24));
  m.releases = std::move(releases);
  return signedEnvelope(softwareManifestJSON(m), key.privateKey);
}

// Against the local HTTPS test server that scripts/test starts.
class AppUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = test::TestServer::fromEnvironment();
    // A skip in SetUp also keeps the test body from running, so server_ is not used before it has
    // been assigned.
    if (!server) GTEST_SKIP() << server.error().message();
    server_ = std::move(*server);
    // The server outlives a single test. The download test expects exactly one recorded request,
    // which relies on starting from a reset server.
    ASSERT_THAT(server_.reset(), IsOk());
    source_.address = server_.httpsUrl(manifestPath);
    source_.channel = "test";
    source_.publicKey = key_.publicKey;
  }
  // The ASSERT below returns from this helper only: a failure to queue is recorded, but the
  // calling test runs on.
  void serve(std::string path, std::string body, int status = 200, int delayMs = 0) {
    test::ServedAnswer answer;
    answer.path = std::move(path);
    answer.status = status;
    answer.body = std::move(body);
    answer.delayMs = delayMs;
    ASSERT_THAT(server_.queue(answer), IsOk());
  }
  test::TestServer server_;
  ApplicationSource source_;
  const Ed25519KeyPair key_ = test::testKey();
  const Context context_;
  const std::string x64_ = test::peBytes(0x80, machineAmd64, 4096);
  const std::string x86_ = test::peBytes(0x80, machineI386, 4000);
};

TEST_F(AppUpdate, OffersANewerExecutableForThisArchitectureOnly) {
  const auto both = std::vector{entryFor("386", x86_), entryFor("amd64", x64_)};
  const auto x86Only = std::vector{entryFor("386", x86_)};
  struct Case {
    const char* name;
    std::string version;
    std::vector<softwareRelease> releases;
    std::string_view arch;
    std::optional<std::string> offered;  // the arch of the entry offered
    const char* message;                 // nullptr: no error
  };
  // Version parts compare as numbers: 1.10.0 is newer than 1.3.0 because 10 > 3, though it sorts
  // first as text, and 1.2.99 is older because 2 < 3. A missing architecture is an error only when
  // the version is newer; with 1.3.0 against 1.3.0 the same x86-only manifest gives none.
  const Case cases[] = {
      {"newer, x64", "1.4.0", both, "amd64", "amd64", nullptr},
      {"newer, x86", "1.10.0", both, "386", "386", nullptr},
      {"equal", "1.3.0", both, "amd64", std::nullopt, nullptr},
      {"older", "1.2.99", both, "amd64", std::nullopt, nullptr},
      {"newer, only x86 for x64", "1.4.0", x86Only, "amd64", std::nullopt,
       "Обновление для этой версии Windows недоступно"},
      {"not newer, only x86 for x64", "1.3.0", x86Only, "amd64", std::nullopt, nullptr},
      {"newer, no architecture", "2.0.0", both, "", std::nullopt,
       "Обновление для этой версии Windows недоступно"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve(manifestPath, signedManifest(c.version, c.releases, key_));
    const ApplicationUpdate found =
        applicationUpdate(context_, httpClient(), source_, "1.3.0", c.arch);
    // The manifest's version is reported in every row, also when nothing is offered or the
    // architecture is missing.
    EXPECT_EQ(found.latest, c.version);
    if (c.message != nullptr) {
      EXPECT_THAT(found.status, HasMessage(c.message));
    } else {
      EXPECT_THAT(found.status, IsOk());
    }
    // An ASSERT, because the release is dereferenced below and must be present when the row
    // expects one.
    ASSERT_EQ(found.release.has_value(), c.offered.has_value());
    if (c.offered) {
      EXPECT_EQ(found.release->arch, *c.offered);
    }
  }
}

TEST_F(AppUpdate, ManifestThatCannotBeHadIsAnError) {
  // Signed with a different key than the one in source_. The version must stay empty, so nothing
  // from an unverified manifest reaches the caller.
  serve(manifestPath, signedManifest("1.4.0", {entryFor("amd64", x64_)}, test::testKey('o')));
  ApplicationUpdate found = applicationUpdate(context_, httpClient(), source_, "1.3.0", "amd64");
  EXPECT_THAT(found.status, HasError(errManifestSignature));
  EXPECT_EQ(found.latest, "");

  serve(manifestPath, "", 404);
  found = applicationUpdate(context_, httpClient(), source_, "1.3.0", "amd64");
  EXPECT_THAT(found.status, HasMessage("Сервер вернул HTTP 404"));

  // One byte over the limit. The body is only spaces, and the expected error shows that the size
  // is what ends the check, not the signature or the JSON.
  serve(manifestPath, std::string(softwareManifestLimit + 1, ' '));
  found = applicationUpdate(context_, httpClient(), source_, "1.3.0", "amd64");
  EXPECT_THAT(found.status, HasError(errFileTooLarge));

  // A server that stalls past the caller's limit ends the check, not the other way round.
  serve(manifestPath, signedManifest("1.4.0", {entryFor("amd64", x64_)}, key_), 200, 5000);
  // The deadline comes after 300 ms while the answer is held back for 5000 ms. Only the failure is
  // checked, not its message.
  const Context limited(context_, Context::Clock::now() + std::chrono::milliseconds(300));
  found = applicationUpdate(limited, httpClient(), source_, "1.3.0", "amd64");
  EXPECT_FALSE(found.status.has_value());
  EXPECT_FALSE(found.release.has_value());
}

TEST_F(AppUpdate, DownloadComesFromTheManifestsFolderAndIsChecked) {
  serve(x64Path, x64_);
  auto got = downloadApplication(context_, downloadClient(), source_, entryFor("amd64", x64_));
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(*got, x64_);
  auto requests = server_.requests();
  ASSERT_THAT(requests, IsOk());
  ASSERT_EQ(requests->size(), 1u);
  // The request path is the manifest's address with catalog.json replaced by the entry's file
  // name.
  EXPECT_EQ(requests->front().path, x64Path);

  std::string altered = x64_;
  // Flipping one bit keeps the length, so the size still fits and only the hash can reveal the
  // change.
  altered[2000] ^= 1;
  const std::string text(4096, 'x');
  struct Case {
    const char* name;
    std::string served;
    softwareRelease entry;
    const char* message;
  };
  // The entry's size also bounds the read: 4097 bytes for an entry of 4096 give the size message,
  // while 4095 bytes are read in full and reported as damaged. In the last three rows size and
  // hash match what is served, so the refusal comes from the check of the executable itself.
  const Case cases[] = {
      {"one byte short", x64_.substr(0, x64_.size() - 1), entryFor("amd64", x64_),
       "Файл обновления программы повреждён"},
      {"one byte long", x64_ + "x", entryFor("amd64", x64_), "Файл превышает допустимый размер"},
      {"a byte changed", altered, entryFor("amd64", x64_), "Файл обновления программы повреждён"},
      {"not a PE file", text, entryFor("amd64", text), "Некорректный EXE обновления"},
      {"x86 executable for x64", x86_, entryFor("amd64", x86_),
       "EXE предназначен для другой системы"},
      {"x64 executable for x86", x64_, entryFor("386", x64_), "EXE предназначен для другой системы"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The path follows the entry's file name, which depends on its arch and not on the machine of
    // the bytes served.
    serve(std::string("/klv-documents/apps/kelvra-updater/update/") + c.entry.file, c.served);
    EXPECT_THAT(downloadApplication(context_, downloadClient(), source_, c.entry),
                HasMessage(c.message));
  }
}

TEST(AppUpdateSource, DownloadNeedsAnAddress) {
  ApplicationSource local;
  // A plain file path instead of a URL. The entry is otherwise valid, so the address is the reason
  // for the failure.
  local.address = "/srv/update/catalog.json";
  const Context context;
  const std::string bytes = test::peBytes(0x80, machineAmd64, 256);
  EXPECT_FALSE(downloadApplication(context, downloadClient(), local, entryFor("amd64", bytes)));
}

}  // namespace
}  // namespace kelvra
