/*
 * Checks how the program picks its firmware catalog and the folder it counts as its own.
 * resolveCatalog takes the -catalog option, the path of a configuration file, the built-in source
 * and the program's path, and returns one of several source types or an error; the tests vary
 * these arguments and look at which type comes back. Configuration files are written to a scratch
 * directory, and relative names inside them are expected to resolve against that directory. The
 * last tests cover the application folder and the built-in defaults.
 */
#include "app/config.h"

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/files.h"
#include "firmware/kit.h"
#include "support/firmware.h"
#include "support/fixtures.h"

namespace kelvra {
namespace {

using test::HasError;
using test::HasMessage;
using test::IsOk;

// The digits mix capitals and small letters on purpose: decoding must accept both, and
// ReadsAddressSources compares the key with its lowercase form.
const std::string keyHex = "D75A980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

class ConfiguredCatalog : public ::testing::Test {
 protected:
  // Returns the path as UTF-8 text, the form in which resolveCatalog takes it. Writing under the
  // same name again replaces the earlier file, so cases that must exist side by side need names of
  // their own.
  std::string config(const std::string& json, const char* name = "updater.json") {
    test::writeFile(dir_.path() / name, json);
    return pathToUtf8(dir_.path() / name);
  }
  // `extra` goes in right after the key's closing quote, so it must be empty or start with a
  // comma.
  std::string addressConfig(const std::string& extra) {
    return config(
        R"({"catalog":"https://h.example/fw/gateways/catalog.json","catalog_channel":"test",)"
        R"("catalog_public_key":")" +
        keyHex + "\"" + extra + "}");
  }
  test::ScratchDir dir_;
};

// Goes down the order of precedence, taking away one source at a time: the option, the built-in
// source, updater.json beside the program, and last the default catalog folder.
TEST_F(ConfiguredCatalog, Precedence) {
  FirmwareApiService builtin;
  builtin.baseAddress = "https://builtin.example/kelvra-firmware-api/v1";
  const std::filesystem::path exe = dir_.path() / "KelvraUpdater.exe";
  // This file stays in place during the first steps, so they also prove that it is ignored while a
  // stronger source exists.
  config(R"({"catalog":"beside.json"})");

  // -catalog wins, and the configuration file is not even opened.
  auto local = resolveCatalog("fw/catalog.json", "/nonexistent/updater.json", builtin, exe);
  ASSERT_THAT(local, IsOk());
  ASSERT_TRUE(std::holds_alternative<LocalCatalogFile>(*local));
  EXPECT_EQ(std::get<LocalCatalogFile>(*local).path, "fw/catalog.json");
  // An address needs a channel and a key, which the option cannot carry, so it is refused with a
  // pointer to updater.json instead of being taken for a file name.
  EXPECT_THAT(resolveCatalog("https://h.example/catalog.json", "", builtin, exe),
              HasMessage("Укажите HTTPS-адрес и открытый ключ в updater.json"));

  // Without options the built-in source is used even with an updater.json beside the program.
  auto fromBuild = resolveCatalog("", "", builtin, exe);
  ASSERT_THAT(fromBuild, IsOk());
  ASSERT_TRUE(std::holds_alternative<FirmwareApiService>(*fromBuild));
  EXPECT_EQ(std::get<FirmwareApiService>(*fromBuild).baseAddress, builtin.baseAddress);

  // Without a built-in source, updater.json beside the program, or its catalog folder.
  auto beside = resolveCatalog("", "", std::nullopt, exe);
  ASSERT_THAT(beside, IsOk());
  ASSERT_TRUE(std::holds_alternative<LocalCatalogFile>(*beside));
  // The relative name was joined to the folder of updater.json, not to the working directory.
  // Comparing paths instead of strings keeps the separator style out of the test.
  EXPECT_EQ(pathFromUtf8(std::get<LocalCatalogFile>(*beside).path), dir_.path() / "beside.json");
  // Without updater.json the default is used. The test creates no catalog folder, so success here
  // means only that the path was chosen, not that a catalog was read.
  std::filesystem::remove(dir_.path() / "updater.json");
  auto fallback = resolveCatalog("", "", std::nullopt, exe);
  ASSERT_THAT(fallback, IsOk());
  ASSERT_TRUE(std::holds_alternative<LocalCatalogFile>(*fallback));
  EXPECT_EQ(pathFromUtf8(std::get<LocalCatalogFile>(*fallback).path),
            dir_.path() / "catalog" / "catalog.json");

  // The program's path is passed as a result that may hold an error. It matters only when neither
  // an option nor a built-in source decides, and its message must then come through unchanged.
  const Error noExe("readlink: failed");
  EXPECT_THAT(resolveCatalog("", "", std::nullopt, std::unexpected(noExe)),
              HasMessage("readlink: failed"));
}

TEST_F(ConfiguredCatalog, ReadsAddressSources) {
  // A colon is fine in the password but not in the user name, which RefusesBadConfigurations
  // checks: HTTP Basic authentication splits the pair at the first colon. The file is named
  // relative to updater.json.
  test::writeFile(dir_.path() / "creds.json", R"({"username":"tech","password":"p:w"})");
  auto plain = resolveCatalog("", addressConfig(R"(,"catalog_credentials_file":"creds.json")"),
                              std::nullopt, {});
  ASSERT_THAT(plain, IsOk());
  ASSERT_TRUE(std::holds_alternative<SignedCatalogAddress>(*plain));
  const auto& https = std::get<SignedCatalogAddress>(*plain);
  EXPECT_EQ(https.address, "https://h.example/fw/gateways/catalog.json");
  EXPECT_EQ(https.channel, "test");
  EXPECT_EQ(hexEncode(https.publicKey),
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  EXPECT_EQ(https.username, "tech");
  EXPECT_EQ(https.password, "p:w");

  // The same address, channel and key give another source type once the protocol is api-v1, and
  // that type gets no shared user name.
  auto api = resolveCatalog("", addressConfig(R"(,"catalog_protocol":"api-v1")"), std::nullopt, {});
  ASSERT_THAT(api, IsOk());
  ASSERT_TRUE(std::holds_alternative<FirmwareApiService>(*api));
  EXPECT_TRUE(std::get<FirmwareApiService>(*api).username.empty());

  // A local catalog looks at none of the address keys: the credentials file is not even read.
  auto localIgnoresTheRest = resolveCatalog(
      "",
      config(
          "\xEF\xBB\xBF"
          R"({"catalog":"sub/catalog.json","catalog_channel":"Beta","catalog_public_key":"x","catalog_credentials_file":"absent.json"})"),
      std::nullopt, {});
  // The text starts with a UTF-8 byte order mark, which the reader must skip. Its channel "Beta"
  // and key "x" would be refused for an address, so success shows that they were not judged.
  ASSERT_THAT(localIgnoresTheRest, IsOk());
  // A local file has no channel to take.
  ASSERT_TRUE(std::holds_alternative<LocalCatalogFile>(*localIgnoresTheRest));
  EXPECT_EQ(pathFromUtf8(std::get<LocalCatalogFile>(*localIgnoresTheRest).path),
            dir_.path() / "sub" / "catalog.json");
}

TEST_F(ConfiguredCatalog, RefusesBadConfigurations) {
  // Each credentials file breaks a single rule: a colon in the user name, an empty password, an
  // unknown key.
  test::writeFile(dir_.path() / "colon.json", R"({"username":"a:b","password":"x"})");
  test::writeFile(dir_.path() / "nopass.json", R"({"username":"a","password":""})");
  test::writeFile(dir_.path() / "extra.json", R"({"username":"a","password":"x","realm":"y"})");
  struct Case {
    const char* name;
    // Path of the written configuration. Every case uses its own file name because the whole array
    // is built before the loop runs; under a shared name only the last text would be left on disk.
    std::string file;
    const char* message;  // ending in "(": only the start is fixed
  } cases[] = {
      {"unknown key", config(R"({"catalog":"c.json","mirror":"x"})", "a.json"),
       "Проверьте формат updater.json ("},
      {"second object", config(R"({"catalog":"c.json"} {})", "b.json"),
       "Проверьте формат updater.json (Лишние данные после JSON)"},
      {"no catalog", config(R"({"catalog_channel":"test"})", "c.json"),
       "Укажите путь к каталогу в updater.json"},
      {"short key",
       config(
           R"({"catalog":"https://h.example/c.json","catalog_channel":"test","catalog_public_key":"abc"})",
           "d.json"),
       "Открытый ключ должен содержать 64 шестнадцатеричных символа"},
      {"channel with a capital",
       config(
           R"({"catalog":"https://h.example/c.json","catalog_channel":"Test","catalog_public_key":")" +
               keyHex + "\"}",
           "e.json"),
       "Укажите канал каталога test или production"},
      {"protocol in capitals",
       config(
           R"({"catalog":"https://h.example/c.json","catalog_channel":"test","catalog_protocol":"API-V1","catalog_public_key":")" +
               keyHex + "\"}",
           "f.json"),
       "Неизвестный протокол сервера прошивок"},
      {"credentials with the API",
       config(
           R"({"catalog":"https://h.example/c.json","catalog_channel":"test","catalog_protocol":"api-v1","catalog_credentials_file":"colon.json","catalog_public_key":")" +
               keyHex + "\"}",
           "g.json"),
       "API не использует общие учётные данные клиента"},
      {"colon in the user name",
       config(
           R"({"catalog":"https://h.example/c.json","catalog_channel":"test","catalog_credentials_file":"colon.json","catalog_public_key":")" +
               keyHex + "\"}",
           "h.json"),
       "Проверьте файл с учётными данными каталога"},
      {"empty password",
       config(
           R"({"catalog":"https://h.example/c.json","catalog_channel":"test","catalog_credentials_file":"nopass.json","catalog_public_key":")" +
               keyHex + "\"}",
           "i.json"),
       "Проверьте файл с учётными данными каталога"},
      {"unknown credentials key",
       config(
           R"({"catalog":"https://h.example/c.json","catalog_channel":"test","catalog_credentials_file":"extra.json","catalog_public_key":")" +
               keyHex + "\"}",
           "j.json"),
       "Проверьте файл с учётными данными каталога"},
  };
  // No built-in source or program path is passed, so nothing can stand in for the bad file. The
  // API case names colon.json, itself invalid, yet expects the message about the API: the
  // combination is refused before the content of the credentials is judged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = resolveCatalog("", c.file, std::nullopt, {});
    ASSERT_FALSE(got.has_value());
    const std::string text = got.error().message();
    if (std::string_view(c.message).ends_with("(")) {
      EXPECT_TRUE(text.starts_with(c.message)) << text;
    } else {
      EXPECT_EQ(text, c.message);
    }
    // A decoding failure keeps the decoder's words behind the fixed sentence.
    if (std::string_view(c.name) == "unknown credentials key") {
      // The equality above has shown that the message is the bare sentence, so the detail can be
      // found only in the cause.
      ASSERT_NE(got.error().cause(), nullptr);
      EXPECT_TRUE(got.error().cause()->message().starts_with("Неизвестный ключ JSON"))
          << got.error().cause()->message();
    }
  }
  std::string big = R"({"catalog":"c.json"})";
  // Trailing spaces keep the JSON valid, so only the size can be the reason for the refusal: 65537
  // is 64 KiB plus one byte.
  big.resize(65537, ' ');
  EXPECT_THAT(resolveCatalog("", config(big, "big.json"), std::nullopt, {}),
              HasError(errFileTooLarge));
  // A configuration named explicitly must exist; there is no fallback as for a missing
  // updater.json beside the program. The error keeps its system kind, so callers can tell it from
  // a format error.
  auto missing = resolveCatalog("", pathToUtf8(dir_.path() / "none.json"), std::nullopt, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().systemKind(), SystemErrorKind::none);
}

// A signed catalog named as a local catalog is a kit: the built-in key and channel verify it
// unless updater.json names others, and it is refused at once when they do not.
TEST_F(ConfiguredCatalog, ASignedLocalCatalogIsAKit) {
  const Ed25519KeyPair key = test::testKey();
  const Ed25519KeyPair other = test::testKey('o');
  // resolveCatalog takes no moment to verify at, so the two dates lie far on either side of the
  // day the test runs.
  auto envelope = signCatalog(test::gatewayCatalog({}, "2099-01-01T00:00:00Z"), key.privateKey,
                              test::at("2020-01-01T00:00:00Z"));
  ASSERT_THAT(envelope, IsOk());
  // The catalog sits one level below the kit folder, and the cases name either the folder or the
  // catalog file; both must lead to the same kit.
  std::filesystem::create_directories(dir_.path() / "kit" / "gateways");
  test::writeFile(dir_.path() / "kit" / "gateways" / "catalog.json", *envelope);
  FirmwareApiService builtin;
  builtin.channel = "test";
  builtin.publicKey = key.publicKey;
  FirmwareApiService foreign = builtin;
  // `foreign` differs from `builtin` only in a key that did not sign the catalog. A kit accepted
  // with it must have been verified with the key from updater.json.
  foreign.publicKey = other.publicKey;
  const std::string kit = pathToUtf8(dir_.path() / "kit");
  const std::string keyText = hexEncode(key.publicKey);
  // The key and the channel fall back separately: a configuration that names only the production
  // channel is still verified with the built-in key, so it fails on the channel and not on the
  // signature.
  struct Case {
    const char* name;
    std::string catalogOption;
    std::string configJSON;  // used when there is no -catalog
    FirmwareApiService builtin;
    const char* message;  // nullptr: a kit verified with `key` on "test"
  } cases[] = {
      {"-catalog with the built-in key", kit, "", builtin, nullptr},
      {"-catalog with the catalog file itself", kit + "/gateways/catalog.json", "", builtin,
       nullptr},
      {"-catalog when the built-in key did not sign it", kit, "", foreign,
       "Не удалось проверить подпись каталога"},
      {"updater.json names the key that signed it", "",
       R"({"catalog":"kit","catalog_public_key":")" + keyText + R"(","catalog_channel":"test"})",
       foreign, nullptr},
      {"updater.json without a key: the built-in one", "", R"({"catalog":"kit"})", builtin,
       nullptr},
      {"updater.json names another channel", "",
       R"({"catalog":"kit","catalog_channel":"production"})", builtin,
       "Каталог предназначен для другого семейства приборов или канала"},
      {"updater.json names no channel there is", "",
       R"({"catalog":"kit","catalog_channel":"Test"})", builtin,
       "Укажите канал каталога test или production"},
      {"updater.json with a key of 63 digits", "",
       R"({"catalog":"kit","catalog_public_key":")" + keyText.substr(1) + R"("})", builtin,
       "Открытый ключ должен содержать 64 шестнадцатеричных символа"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is rewritten as updater.json just before its use, so one name serves all cases. An
    // empty path means that the case relies on -catalog alone.
    const std::string configPath = c.configJSON.empty() ? "" : config(c.configJSON);
    auto source = resolveCatalog(c.catalogOption, configPath, c.builtin, std::filesystem::path());
    if (c.message != nullptr) {
      EXPECT_THAT(source, HasMessage(c.message));
      continue;
    }
    ASSERT_THAT(source, IsOk());
    // The source must be a KitFolder and not a LocalCatalogFile, the type an unsigned local path
    // gives in the tests above. The assertion that follows stops the test before a null pointer is
    // read.
    const auto* folder = std::get_if<KitFolder>(&*source);
    ASSERT_NE(folder, nullptr);
    // Compared with the signing key and not with the built-in one, since the two differ in the
    // case that uses `foreign`.
    EXPECT_EQ(folder->publicKey, key.publicKey);
    EXPECT_EQ(folder->channel, "test");
    // The kit has one subfolder with a catalog, gateways, so one catalog is expected.
    EXPECT_EQ(folder->catalogs.size(), 1u);
  }
}

TEST(ApplicationDirectory, BundleLayoutGivesTheFolderHoldingIt) {
  namespace fs = std::filesystem;
  // Inside a macOS bundle the result is the folder that holds Tool.app, four levels above the
  // executable: MacOS, Contents, Tool.app, then X.
  EXPECT_EQ(applicationDirectory(fs::path("X") / "Tool.app" / "Contents" / "MacOS" / "tool"),
            fs::path("X"));
  // The suffix is compared with regard to case, so "Tool.App" is no bundle and the executable's
  // own folder is returned, as for any plain program.
  EXPECT_EQ(applicationDirectory(fs::path("X") / "Tool.App" / "Contents" / "MacOS" / "tool"),
            fs::path("X") / "Tool.App" / "Contents" / "MacOS");
  EXPECT_EQ(applicationDirectory(fs::path("X") / "Tools" / "KelvraUpdater.exe"),
            fs::path("X") / "Tools");
}

TEST(BuiltinSources, CarryValidDefaults) {
  const auto catalog = builtinCatalogSource();
  ASSERT_TRUE(catalog.has_value());
  ASSERT_TRUE(std::holds_alternative<FirmwareApiService>(*catalog));
  const auto& api = std::get<FirmwareApiService>(*catalog);
  // Only the end of the address is fixed here, so the host can change without touching the test.
  EXPECT_TRUE(api.baseAddress.ends_with("/kelvra-firmware-api/v1"));
  // An Ed25519 public key is 32 bytes, the 64 hexadecimal digits of the configuration, so a
  // shortened built-in key fails here rather than at the first signature check.
  EXPECT_EQ(api.publicKey.size(), 32u);
  const ApplicationSource app = builtinApplicationSource();
  EXPECT_TRUE(app.address.ends_with("/klv-documents/apps/kelvra-updater/update/catalog.json"));
  EXPECT_EQ(app.publicKey.size(), 32u);
}

}  // namespace
}  // namespace kelvra
