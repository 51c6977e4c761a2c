// updater.json and the credentials file it may name, as a user or an administrator writes
// them: the input up to its first NUL byte is updater.json, the rest is credentials.json
// beside it. Both are files in a folder of this process, read the way the program reads them.
// A source that is accepted is complete: an HTTPS or API source has its key and channel, a
// direct source's credentials are sound, and the API never carries shared credentials.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/config.h"
#include "base/crypto.h"
#include "firmware/catalog_source.h"
#include "firmware/release.h"
#include "fuzz_support.h"

namespace {

using namespace kelvra;
namespace fs = std::filesystem;

// A folder of this process's own, in memory where the system offers it, removed at the end.
struct Folder {
  fs::path path;
  Folder() {
    std::error_code ec;
    const fs::path shm = "/dev/shm";
    const fs::path base = fs::is_directory(shm, ec) ? shm : fs::temp_directory_path();
    path = base / ("kelvra-config-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(path);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const fs::path& folder() {
  static const Folder dir;
  return dir.path;
}

void put(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) violated("cannot write the fuzz folder");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const fs::path config = folder() / "updater.json";
  put(config, input.substr(0, nul));
  put(folder() / "credentials.json",
      nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1));

  const std::string configOption = config.string();
  auto source = resolveCatalog("", configOption, std::nullopt, fs::path("/nonexistent/program"));
  if (!source) return 0;
  if (const auto* local = std::get_if<LocalCatalogFile>(&*source)) {
    if (local->path.empty()) violated("a source without an address");
    if (isAddress(local->path)) violated("a local catalog at an address");
    return 0;
  }
  // A kit is accepted only once its catalogs verified, which takes the key and a channel.
  if (const auto* kit = std::get_if<KitFolder>(&*source)) {
    if (kit->catalogs.empty()) violated("a kit without a catalog");
    if (kit->publicKey.size() != ed25519PublicKeySize) violated("a kit without its key");
    if (!validChannel(kit->channel)) violated("a kit without a valid channel");
    return 0;
  }
  const auto* api = std::get_if<FirmwareApiService>(&*source);
  const auto* https = std::get_if<SignedCatalogAddress>(&*source);
  const std::string& address = api != nullptr ? api->baseAddress : https->address;
  const std::string& publicKey = api != nullptr ? api->publicKey : https->publicKey;
  const std::string& channel = api != nullptr ? api->channel : https->channel;
  if (address.empty()) violated("a source without an address");
  if (!isAddress(address)) violated("a local catalog with network settings");
  if (publicKey.size() != ed25519PublicKeySize) violated("a network source without its key");
  if (!validChannel(channel)) violated("a network source without a valid channel");
  if (api != nullptr) {
    if (!api->username.empty() || !api->password.empty()) {
      violated("an API source with shared credentials");
    }
    return 0;
  }
  if (https->username.empty() != https->password.empty()) violated("half of the credentials");
  if (https->username.find(':') != std::string::npos) violated("a user name with a colon");
  return 0;
}
