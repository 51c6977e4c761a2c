/*
 * Carries out the release subcommands: it parses their options, checks them and hands them to the
 * code that builds or verifies. runRelease picks a handler by the first argument, and each handler
 * binds its variables to an OptionSet that parseCommandOptions then fills. The key file links
 * keygen and build: generateReleaseKey writes the seed as hexadecimal text, readPrivateSeed reads
 * it back, and runBuild derives the full key pair from it.
 */
#include "publish/commands.h"

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/console.h"
#include "base/crypto.h"
#include "base/files.h"
#include "base/options.h"
#include "base/read.h"
#include "base/text.h"
#include "base/time.h"
#include "firmware/signed_catalog.h"
#include "publish/kit.h"
#include "publish/publish.h"

namespace kelvra {

namespace {

// A key file from generateReleaseKey takes 65 bytes, 64 digits and a newline, so this leaves room
// for extra white space.
constexpr std::size_t privateKeyFileLimit = 256;

const char* const keyUsage = "путь к закрытому ключу вне каталога публикации";

Status runKeygen(std::span<const std::string> args) {
  std::string key;
  OptionSet set("release keygen");
  set.addText("key", &key, keyUsage);
  auto rest = parseCommandOptions(set, args);
  if (!rest) return fail(rest.error());
  // Words left over after the options are refused too, so a mistyped command line does not write a
  // key.
  if (key.empty() || !rest->empty()) return fail("Укажите путь для нового ключа через -key");
  return generateReleaseKey(pathFromUtf8(key));
}

Status runBuild(std::span<const std::string> args) {
  std::string key, family, channel, source, out;
  // Stays at 30 when -days is not given.
  std::int64_t days = 30;
  OptionSet set("release build");
  set.addText("key", &key, keyUsage);
  set.addText("family", &family, "gateways, orvell-arc-m или orvell-qs");
  set.addText("channel", &channel, "test или production");
  set.addText("source", &source, "папка с BIN шлюзов или JSON со списком BIN Orvell-QS");
  set.addText("out", &out, "новая папка для подписанного каталога и BIN");
  set.addInteger("days", &days, "срок действия каталога от 1 до 3650 дней");
  auto rest = parseCommandOptions(set, args);
  if (!rest) return fail(rest.error());
  // The range check on days also keeps the expiry arithmetic below small. Family and channel are
  // passed on to buildRelease as given.
  if (key.empty() || source.empty() || out.empty() || days < 1 || days > 3650 || !rest->empty()) {
    return fail("Укажите -key, -source, -out и срок действия от 1 до 3650 дней");
  }
  auto seed = readPrivateSeed(pathFromUtf8(key));
  if (!seed) return fail(seed.error());
  // Cut to whole seconds, so the expiry computed from it has no fraction either; 30 days put it
  // exactly 720 hours later.
  const TimePoint issued = std::chrono::time_point_cast<std::chrono::seconds>(nowUtc());
  const TimePoint expires = issued + std::chrono::hours(24) * days;
  // The file holds only the 32-byte seed, while signing takes the 64-byte private key, so the pair
  // is derived again here.
  const Ed25519KeyPair pair = ed25519FromSeed(*seed);
  return buildRelease(family, channel, pathFromUtf8(source), pathFromUtf8(out), pair.privateKey,
                      issued, expires);
}

Status runVerify(std::span<const std::string> args) {
  std::string key, family, channel, source, publicKey;
  OptionSet set("release verify");
  set.addText("key", &key, keyUsage);  // accepted so one command line serves every subcommand
  set.addText("family", &family, "gateways, orvell-arc-m или orvell-qs");
  set.addText("channel", &channel, "test или production");
  set.addText("source", &source, "папка с подписанным каталогом и BIN");
  set.addText("public-key", &publicKey, "открытый ключ Ed25519");
  auto rest = parseCommandOptions(set, args);
  if (!rest) return fail(rest.error());
  if (source.empty() || !rest->empty()) {
    return fail("Укажите папку подписанного каталога через -source");
  }
  // An absent -public-key is caught here, since empty text cannot give 32 bytes. This happens
  // before the folder is looked at.
  auto decoded = decodeCatalogKey(publicKey);
  if (!decoded) return fail(decoded.error());
  const std::filesystem::path folder = pathFromUtf8(source);
  // A kit's description names its families, so -family is needed only for a single folder.
  if (isKitFolder(folder)) return verifyKitFolder(folder, family, channel, *decoded);
  return verifyBundle(folder, family, channel, *decoded);
}

}  // namespace

Status runRelease(std::span<const std::string> args) {
  const Error noCommand("Укажите команду release keygen, release build или release verify");
  // Must come before front() and subspan(1), which both need at least one argument. An unknown
  // command gets the same message at the end.
  if (args.empty()) return fail(noCommand);
  const std::string_view command = args.front();
  const auto rest = args.subspan(1);
  if (command == "keygen") return runKeygen(rest);
  if (command == "build") return runBuild(rest);
  if (command == "verify") return runVerify(rest);
  return fail(noCommand);
}

Result<std::vector<std::string>> parseCommandOptions(OptionSet& set,
                                                     std::span<const std::string> args) {
  auto rest = set.parse(args);
  if (!rest) writeStderr(rest.error().message() + "\n" + set.usage());
  return rest;
}

Result<std::string> readPrivateSeed(const std::filesystem::path& path) {
  auto text = readSmallFile(path, privateKeyFileLimit);
  if (!text) return fail(text.error());
  // Trimming removes the newline that generateReleaseKey puts after the digits.
  const auto seed = hexDecode(trimAsciiSpace(*text));
  if (!seed || seed->size() != ed25519SeedSize) return fail("Некорректный закрытый ключ");
  return *seed;
}

Status generateReleaseKey(const std::filesystem::path& path) {
  const auto generated = ed25519Generate();
  if (!generated) return fail(generated.error());
  const Ed25519KeyPair& pair = *generated;
  // The first 32 bytes of an Ed25519 private key in its 64-byte form are the seed. This is a view
  // into the generated pair, not a copy.
  const std::string_view seed = std::string_view(pair.privateKey).substr(0, ed25519SeedSize);
  // The file is written before anything is printed, so a failed write never shows a public key
  // whose private half was not saved.
  if (auto written = writeNewFile(path, hexEncode(seed) + "\n"); !written) {
    return fail(written.error());
  }
  return writeStdout(hexEncode(pair.publicKey) + "\n");
}

}  // namespace kelvra
