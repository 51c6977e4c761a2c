// The program's version and the catalog and update sources built into it. This file alone sees the
// build-time settings, so a test build of the program can compile it with its own (a local server,
// a throwaway key) and link it in place of the product's.
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "app/config.h"
#include "app/defaults.h"
#include "base/files.h"
#include "base/read.h"
#include "base/text.h"
#include "firmware/signed_catalog.h"

namespace kelvra {

namespace {

// The build checks the key's form; a malformed one leaves the key empty and every signed
// catalog or manifest is refused rather than trusted.
std::string keyFromBuild(const char* publicKeyHex) {
  auto key = decodeCatalogKey(publicKeyHex);
  return key ? std::move(*key) : std::string();
}

}  // namespace

std::optional<catalogSource> builtinCatalogSource() {
#if KELVRA_BUILTIN_CATALOG
  FirmwareApiService service;
  service.baseAddress = KELVRA_CATALOG_ADDRESS;
  service.channel = KELVRA_CATALOG_CHANNEL;
  service.publicKey = keyFromBuild(KELVRA_CATALOG_PUBLIC_KEY);
  return service;
#else
  return std::nullopt;
#endif
}

std::string_view programVersion() { return KELVRA_BUILTIN_VERSION; }

bool failDesktopAfterWindow() {
#if KELVRA_BUILTIN_TEST_SEAMS
  return std::getenv("KELVRA_TEST_FAIL_AFTER_WINDOW") != nullptr;
#else
  return false;
#endif
}

std::function<bool()> highContrastAnswer() {
#if KELVRA_BUILTIN_TEST_SEAMS
  if (const char* flag = std::getenv("KELVRA_TEST_HIGH_CONTRAST"); flag != nullptr) {
    return [flag = pathFromUtf8(flag)] {
      const auto kind = lookupPath(flag);
      return kind && *kind != PathKind::missing;
    };
  }
#endif
  return {};
}

std::function<void(const std::filesystem::path& update)> handOverPause() {
#if KELVRA_BUILTIN_TEST_SEAMS
  const char* flag = std::getenv("KELVRA_TEST_HANDOVER_PAUSE");
  if (flag == nullptr) return {};
  return [flag = pathFromUtf8(flag)](const std::filesystem::path& update) {
    if (!writeNewFile(flag, pathToUtf8(update))) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
      auto kind = lookupPath(flag);
      if (!kind || *kind == PathKind::missing) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
#else
  return {};
#endif
}

scanVolumes testVolumes() {
#if KELVRA_BUILTIN_TEST_SEAMS
  if (const char* list = std::getenv("KELVRA_TEST_VOLUMES"); list != nullptr) {
    return [file = pathFromUtf8(list)]() -> Result<std::vector<volume>> {
      auto text = readSmallFile(file, 64 * 1024);
      if (!text) return fail(text.error());
      std::vector<volume> volumes;
      std::string_view rest = *text;
      while (!rest.empty()) {
        const std::string_view line = takeLine(rest);
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        volumes.push_back({std::string(line.substr(tab + 1)), std::string(line.substr(0, tab))});
      }
      return volumes;
    };
  }
#endif
  return {};
}

ApplicationSource builtinApplicationSource() {
  return {KELVRA_APP_MANIFEST_ADDRESS, KELVRA_APP_CHANNEL, keyFromBuild(KELVRA_APP_PUBLIC_KEY)};
}

}  // namespace kelvra
