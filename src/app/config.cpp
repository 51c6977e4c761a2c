/*
 * Decides where the firmware catalog comes from and which key and channel go with it.
 * resolveCatalog takes the first choice available: the command-line location, the named config
 * file, the built-in source, updater.json beside the program, and last catalog/catalog.json there.
 * A config file goes through readConfig, which sends local paths to localSource and turns
 * addresses into a network source. configuredCatalog supplies the program's own built-in source
 * and executable path to that choice.
 */
#include "app/config.h"

#include "base/files.h"
#include "base/json_read.h"
#include "base/process.h"
#include "base/read.h"
#include "firmware/kit.h"

namespace kelvra {

namespace {

constexpr std::string_view textBadChannel = "Укажите канал каталога test или production";

// The texts of updater.json before any check. readConfig treats an empty string as not given;
// which fields are needed depends on whether the catalog is a local path or an address.
struct catalogConfig {
  std::string catalog;
  std::string channel;
  std::string publicKey;
  std::string credentialsFile;
  std::string protocol;
};

struct catalogCredentials {
  std::string username;
  std::string password;
};

Status readJson(const Json& value, const std::string& path, catalogConfig& c) {
  return readObject(value, path,
                    {field("catalog", c.catalog), field("catalog_channel", c.channel),
                     field("catalog_public_key", c.publicKey),
                     field("catalog_credentials_file", c.credentialsFile),
                     field("catalog_protocol", c.protocol)});
}

Status readJson(const Json& value, const std::string& path, catalogCredentials& c) {
  return readObject(value, path, {field("username", c.username), field("password", c.password)});
}

// A relative path counts from the config file's folder, not the working directory: "kit" in
// /data/updater.json means /data/kit. An absolute path is kept as it is.
std::filesystem::path besideConfig(const std::filesystem::path& configPath,
                                   std::string_view relative) {
  const std::filesystem::path p = pathFromUtf8(relative);
  return p.is_absolute() ? p : configPath.parent_path() / p;
}

// The built-in source's key and channel, which verify a kit unless updater.json names others.
KitFolder keyedLike(KitFolder kit, const std::optional<catalogSource>& builtin) {
  if (!builtin) return kit;
  std::visit(
      [&kit](const auto& s) {
        // Chosen at compile time for each kind of source: one without a publicKey member leaves
        // the kit unchanged, and the assignments are not compiled for it.
        if constexpr (requires { s.publicKey; }) {
          kit.publicKey = s.publicKey;
          kit.channel = s.channel;
        }
      },
      *builtin);
  return kit;
}

// A local location whose content is signed is a kit, verified at once so that a kit which is
// expired, of another channel or not signed with the key is refused before any device is
// looked at; anything else is the unsigned local catalog it always was, and the key and channel
// texts of updater.json are then not looked at.
Result<catalogSource> localSource(std::string location, const std::optional<catalogSource>& builtin,
                                  std::string_view keyText = {}, std::string_view channel = {}) {
  // There are three outcomes: an error, no kit at this location, or a kit still to be given its
  // key and channel.
  auto kit = findKit(pathFromUtf8(location));
  if (!kit) return fail(kit.error());
  if (!*kit) return directSource(std::move(location));
  KitFolder keyed = keyedLike(std::move(**kit), builtin);
  // Key and channel are replaced independently. With only catalog_channel set to "test", the kit
  // is checked for that channel with the built-in key.
  if (!keyText.empty()) {
    auto key = decodeCatalogKey(keyText);
    if (!key) return fail(key.error());
    keyed.publicKey = std::move(*key);
  }
  if (!channel.empty()) {
    if (!validChannel(channel)) return fail(std::string(textBadChannel));
    keyed.channel = std::string(channel);
  }
  if (auto verified = verifyKit(keyed, nowUtc()); !verified) return fail(verified.error());
  return keyed;
}

Result<catalogSource> readConfig(const std::filesystem::path& configPath,
                                 const std::optional<catalogSource>& builtin) {
  auto bytes = readSmallFile(configPath, configFileLimit);
  if (!bytes) return fail(bytes.error());
  catalogConfig config;
  if (auto decoded = decodeJSON(*bytes, config); !decoded) {
    return fail(wrap("Проверьте формат updater.json", decoded.error()));
  }
  if (config.catalog.empty()) return fail("Укажите путь к каталогу в updater.json");
  if (!isAddress(config.catalog)) {
    const std::string local = pathToUtf8(besideConfig(configPath, config.catalog));
    // The joined path decides, as any location does: a folder named with "://" makes an address.
    if (isAddress(local)) return directSource(local);
    return localSource(local, builtin, config.publicKey, config.channel);
  }
  // From here the catalog is an address. Unlike in localSource, nothing falls back to the built-in
  // source: updater.json must itself give a key that decodes and a valid channel.
  auto key = decodeCatalogKey(config.publicKey);
  if (!key) return fail(key.error());
  if (!validChannel(config.channel)) return fail(std::string(textBadChannel));
  // An empty protocol means a signed catalog at the address and "api-v1" means the service.
  // Another value, such as "api-v2", is an error rather than a fallback to either.
  const bool api = config.protocol == "api-v1";
  if (!api && !config.protocol.empty()) return fail("Неизвестный протокол сервера прошивок");
  if (api) {
    // A credentials file is refused here rather than ignored, so a setting that would have no
    // effect does not go unnoticed.
    if (!config.credentialsFile.empty()) {
      return fail("API не использует общие учётные данные клиента");
    }
    FirmwareApiService service;
    service.baseAddress = config.catalog;
    service.channel = config.channel;
    service.publicKey = std::move(*key);
    return service;
  }
  SignedCatalogAddress source;
  if (!config.credentialsFile.empty()) {
    auto credentialBytes =
        readSmallFile(besideConfig(configPath, config.credentialsFile), configFileLimit);
    if (!credentialBytes) return fail(credentialBytes.error());
    catalogCredentials credentials;
    constexpr std::string_view badCredentials = "Проверьте файл с учётными данными каталога";
    if (auto decoded = decodeJSON(*credentialBytes, credentials); !decoded) {
      return fail(summarised(std::string(badCredentials), decoded.error()));
    }
    // Both parts are required. A colon is refused in the name only: in the user:password form of
    // HTTP Basic authentication the first colon ends the name, while the password may contain
    // more.
    if (credentials.username.empty() || credentials.password.empty() ||
        credentials.username.find(':') != std::string::npos) {
      return fail(std::string(badCredentials));
    }
    source.username = std::move(credentials.username);
    source.password = std::move(credentials.password);
  }
  source.address = config.catalog;
  source.channel = config.channel;
  source.publicKey = std::move(*key);
  return source;
}

}  // namespace

// For a macOS bundle this is the folder holding the bundle: /Apps/K.app/Contents/MacOS/k gives
// /Apps, so updater.json sits beside the .app and not inside it. All three folder names must fit;
// otherwise the executable's own folder is returned. Only the path text is examined, not the disk.
std::filesystem::path applicationDirectory(const std::filesystem::path& executable) {
  const std::filesystem::path d = executable.parent_path();
  const std::filesystem::path p = d.parent_path();
  const std::filesystem::path g = p.parent_path();
  if (d.filename() == "MacOS" && p.filename() == "Contents" && g.extension() == ".app") {
    return g.parent_path();
  }
  return d;
}

// The order of the checks is the order of precedence, so a named config file overrides the
// built-in source. `executable` may hold an error, which matters only once every earlier choice
// has been ruled out.
Result<catalogSource> resolveCatalog(std::string_view catalogOption, std::string_view configOption,
                                     const std::optional<catalogSource>& builtin,
                                     const Result<std::filesystem::path>& executable) {
  if (!catalogOption.empty()) {
    // The option carries no key to check a remote catalog with, so an address is accepted only
    // through updater.json.
    if (isAddress(catalogOption)) return fail("Укажите HTTPS-адрес и открытый ключ в updater.json");
    return localSource(std::string(catalogOption), builtin);
  }
  if (!configOption.empty()) return readConfig(pathFromUtf8(configOption), builtin);
  if (builtin) return *builtin;
  if (!executable) return fail(executable.error());
  const std::filesystem::path dir = applicationDirectory(*executable);
  const std::filesystem::path config = dir / "updater.json";
  std::error_code ec;
  const bool exists = std::filesystem::exists(config, ec);
  // The default catalog is used only when updater.json is known to be absent. If the lookup itself
  // failed, readConfig tries the file and reports the error, so a config that cannot be reached is
  // not silently passed over.
  if (!exists && !ec) {
    return directSource(pathToUtf8(dir / "catalog" / "catalog.json"));
  }
  return readConfig(config, builtin);
}

Result<catalogSource> configuredCatalog(std::string_view catalogOption,
                                        std::string_view configOption) {
  // The executable is looked for only when it matters.
  if (!catalogOption.empty() || !configOption.empty() || builtinCatalogSource()) {
    // The empty path is never looked at: one of the three conditions above holds, so
    // resolveCatalog returns before it reaches the executable.
    return resolveCatalog(catalogOption, configOption, builtinCatalogSource(),
                          std::filesystem::path());
  }
  return resolveCatalog(catalogOption, configOption, std::nullopt, executablePath());
}

}  // namespace kelvra
