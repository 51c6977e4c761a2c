/*
 * Makes and checks the folder from which the program updates itself. runAppRelease picks a
 * subcommand, whose parser turns the text options into paths, a key and a time for buildAppRelease
 * or verifyAppRelease. Building reads both executables into memory, describes them in a manifest,
 * signs it and writes out the same bytes it hashed. Verifying goes the other way: from the
 * signature to the list of files, then to the size, hash and PE machine of each one. The first
 * failure ends the work and is returned as the Status.
 */
#include "app/app_release.h"

#include <chrono>
#include <cstdint>
#include <set>
#include <vector>

#include "base/console.h"
#include "base/crypto.h"
#include "base/files.h"
#include "base/options.h"
#include "base/pe_header.h"
#include "base/read.h"
#include "firmware/release.h"
#include "firmware/signed_catalog.h"
#include "model/patterns.h"
#include "publish/commands.h"
#include "publish/publish.h"
#include "selfupdate/manifest.h"

namespace kelvra {

namespace {

const char* const keyUsage = "путь к закрытому ключу вне папки публикации";

// The executable for `arch` read and checked: a PE file for the architecture's machine, of a
// size the manifest allows. `option` names it in errors.
Result<softwareRelease> readExecutable(const std::filesystem::path& path, std::string_view arch,
                                       std::string_view option, FileBuffer& buffer,
                                       std::string& bytes) {
  auto read = readSmallFileInto(path, static_cast<std::size_t>(applicationSizeLimit), buffer);
  if (!read) return fail(wrap(std::string(option), read.error()));
  if (read->empty()) return fail(std::string(option) + ": пустой файл");
  auto header = readPEHeader(*read);
  if (!header) return fail(wrap(std::string(option), header.error()));
  // Catches executables given to the wrong option: a 64-bit program passed as -x86 stops here,
  // before anything is signed.
  if (header->machine != requiredMachine(arch)) {
    return fail(std::string(option) + ": EXE предназначен для другой системы");
  }
  // buildAppRelease passes one buffer for both executables, so the content is copied to `bytes`,
  // which outlives the next read. The size and hash below are taken from this copy, which is also
  // what gets published. The published name comes from the architecture, so the input file may
  // have any name.
  bytes.assign(*read);
  return softwareRelease{std::string(arch), std::string(executableName(arch)),
                         static_cast<std::int64_t>(bytes.size()), sha256Hex(bytes)};
}

Status runBuild(std::span<const std::string> args) {
  std::string key, version, channel = "test", x86, x64, out;
  std::int64_t days = 30;
  OptionSet set("app-release build");
  set.addText("key", &key, keyUsage);
  set.addText("version", &version, "версия программы, например 1.4.0");
  set.addText("channel", &channel, "test или production");
  set.addText("x86", &x86, "32-битный KelvraUpdater-x86.exe");
  set.addText("x64", &x64, "64-битный KelvraUpdater.exe");
  set.addText("out", &out, "новая папка для манифеста и программ");
  set.addInteger("days", &days, "срок действия манифеста от 1 до 3650 дней");
  auto rest = parseCommandOptions(set, args);
  if (!rest) return fail(rest.error());
  // The channel is not checked here: it has a default, and buildAppRelease refuses a bad one.
  // Leftover arguments are refused, so a stray word is not silently ignored.
  if (key.empty() || version.empty() || x86.empty() || x64.empty() || out.empty() || days < 1 ||
      days > 3650 || !rest->empty()) {
    return fail("Укажите -key, -version, -x86, -x64, -out и срок действия от 1 до 3650 дней");
  }
  auto seed = readPrivateSeed(pathFromUtf8(key));
  if (!seed) return fail(seed.error());
  // The current time is cut to whole seconds before the days are added, each as exactly 24 hours:
  // 30 days is 720 hours from now, whatever the local clock does in between.
  const TimePoint expires =
      std::chrono::time_point_cast<std::chrono::seconds>(nowUtc()) +
      std::chrono::hours(24) * days;
  const AppReleaseInput input{version, channel, pathFromUtf8(x86), pathFromUtf8(x64)};
  // The key file holds only the seed; the signing key is derived from it for this call.
  return buildAppRelease(input, pathFromUtf8(out), ed25519FromSeed(*seed).privateKey, expires);
}

Status runVerify(std::span<const std::string> args) {
  std::string key, channel = "test", source, publicKey;
  OptionSet set("app-release verify");
  set.addText("key", &key, keyUsage);  // accepted so one command line serves both subcommands
  set.addText("channel", &channel, "test или production");
  set.addText("source", &source, "папка с манифестом и программами");
  set.addText("public-key", &publicKey, "открытый ключ Ed25519");
  auto rest = parseCommandOptions(set, args);
  if (!rest) return fail(rest.error());
  if (source.empty() || !rest->empty()) return fail("Укажите папку публикации через -source");
  auto decoded = decodeCatalogKey(publicKey);
  if (!decoded) return fail(decoded.error());
  return verifyAppRelease(pathFromUtf8(source), channel, *decoded, nowUtc());
}

}  // namespace

// The first argument chooses the subcommand and the rest go to its parser. A missing command and
// an unknown one get the same message.
Status runAppRelease(std::span<const std::string> args) {
  const Error noCommand("Укажите команду app-release build или app-release verify");
  if (args.empty()) return fail(noCommand);
  const std::string_view command = args.front();
  if (command == "build") return runBuild(args.subspan(1));
  if (command == "verify") return runVerify(args.subspan(1));
  return fail(noCommand);
}

// Every check, the hashing and the signing come before makePublicationFolder, so a refused input
// fails before work on the output folder starts.
Status buildAppRelease(const AppReleaseInput& input, const std::filesystem::path& out,
                       std::string_view privateKey, TimePoint expires) {
  if (!matches(patterns().appVersionPattern, input.version)) {
    return fail("Версия программы должна состоять из трёх чисел, например 1.4.0");
  }
  if (!validChannel(input.channel)) return fail("Укажите -channel test или production");
  FileBuffer buffer;
  std::string x86Bytes, x64Bytes;
  auto x86 = readExecutable(input.x86, archI386, "-x86", buffer, x86Bytes);
  if (!x86) return fail(x86.error());
  auto x64 = readExecutable(input.x64, archAmd64, "-x64", buffer, x64Bytes);
  if (!x64) return fail(x64.error());

  softwareManifest m;
  m.schema = 1;
  m.kind = std::string(manifestKind);
  m.channel = input.channel;
  m.version = input.version;
  m.expiresAt = utc(expires);
  m.releases = std::vector<softwareRelease>{*x86, *x64};
  const std::string envelope = signedEnvelope(softwareManifestJSON(m), privateKey);
  return makePublicationFolder(out, [&](const std::filesystem::path& folder) -> Status {
    // The pairs hold pointers to the contents, so the loop does not copy whole executables.
    for (const auto& [name, bytes] :
         {std::pair{x86->file, &x86Bytes}, std::pair{x64->file, &x64Bytes}}) {
      if (auto written = writeNewFile(folder / pathFromUtf8(name), *bytes); !written) {
        return fail(written.error());
      }
    }
    // Written last, after the executables it lists.
    return writeNewFile(folder / "catalog.json", envelope);
  });
}

Status verifyAppRelease(const std::filesystem::path& dir, std::string_view channel,
                        std::string_view publicKey, TimePoint now) {
  auto envelope = readSmallFile(dir / "catalog.json", softwareManifestLimit);
  if (!envelope) return fail(envelope.error());
  // Only the channel and key are filled in: the envelope was already read from the folder, so no
  // address is needed.
  ApplicationSource source;
  source.channel = std::string(channel);
  source.publicKey = std::string(publicKey);
  auto manifest = verifySoftwareManifest(*envelope, source, now);
  if (!manifest) return fail(manifest.error());

  std::set<std::string> allowed{"catalog.json"};
  for (const softwareRelease& r : *manifest->releases) allowed.insert(r.file);
  // The list comes from the manifest that has just passed verification, plus the manifest's own
  // name. It is compared with the folder before any executable is read.
  if (auto only = refuseOtherFiles(dir, allowed); !only) return only;
  FileBuffer buffer;
  for (const softwareRelease& r : *manifest->releases) {
    auto read = readSmallFileInto(dir / pathFromUtf8(r.file),
                                  static_cast<std::size_t>(applicationSizeLimit), buffer);
    if (!read) return fail(wrap(r.file, read.error()));
    // The length is compared first, so a file of the wrong size is refused without being hashed.
    if (static_cast<std::int64_t>(read->size()) != r.size || sha256Hex(*read) != r.sha256) {
      return fail(r.file + ": файл не совпадает с манифестом");
    }
    auto header = readPEHeader(*read);
    // A matching hash proves only that the file is the one listed. This also refuses a manifest
    // that lists a file under the wrong architecture; an unreadable header gets the same message.
    if (!header || header->machine != requiredMachine(r.arch)) {
      return fail(r.file + ": EXE предназначен для другой системы");
    }
  }
  return {};
}

}  // namespace kelvra
