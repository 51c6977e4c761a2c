#include "publish/publish.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

#include "base/crypto.h"
#include "base/file_jobs.h"
#include "base/files.h"
#include "base/json_read.h"
#include "base/read.h"
#include "base/text.h"
#include "firmware/image.h"
#include "firmware/release_json.h"
#include "model/pid.h"

namespace kelvra {

namespace {

// One item of the JSON array that `release build -family orvell-qs` takes as its -source: a
// sensor image does not name its model and version itself, so the list does.
struct sensorSource {
  std::string model;
  std::string hardwareRevision;
  std::string version;
  std::string file;
};

Status readJson(const Json& value, const std::string& path, sensorSource& s) {
  return readObject(value, path,
                    {field("model", s.model), field("hardware_revision", s.hardwareRevision),
                     field("version", s.version), field("file", s.file)});
}

bool hasBinExtension(std::string_view name) {
  // The length test must come first, because the subtraction would wrap around for a shorter name.
  // A bare ".bin" passes here and is left to validBINName.
  return name.size() >= 4 && equalsIgnoreAsciiCase(name.substr(name.size() - 4), ".bin");
}

std::vector<DirectoryEntry> sortedByName(std::vector<DirectoryEntry> entries) {
  // std::string compares as unsigned bytes, the order the catalog promises.
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return entries;
}

// A gateway or ARC image carries its PID in its trailer and has its family's size.
bool looksLikeDeviceImage(std::string_view image) {
  if (image.size() < trailerSize) return false;
  const std::uint32_t pid = readTrailer(image).pid;
  return (gatewayPID(pid) || arcPID(pid)) && image.size() == imageSizeForPID(pid);
}

// An image read, inspected and handed to the action on a worker, waiting for its turn in file
// order: the checks against earlier images come first, then the action's outcome.
struct InspectedImage {
  release entry;
  Status acted;
};

const ErrorIdentity errPublicationExists{"Папка публикации уже существует"};

// "pub/", "pub//" and on Windows "pub\" name the folder "pub". Kept as typed, the temporary
// folder that is made beside the output would be looked for inside it.
std::filesystem::path withoutTrailingSeparators(std::filesystem::path path) {
  while (path.has_relative_path() && !path.has_filename()) path = path.parent_path();
  // The loop ends at a root such as "/", which has no relative part; without that condition it
  // would spin, since the parent of a root is the root itself.
  return path;
}

// Removes the temporary folder on every path but success.
}  // namespace

Result<catalog> collectDeviceBINs(const std::filesystem::path& dir, const ImageAction& action,
                                  std::size_t workers) {
  auto listed = listDirectory(dir);
  if (!listed) return fail(listed.error());
  catalog result;
  result.schema = 1;
  std::vector<std::string> names;
  for (const DirectoryEntry& item : sortedByName(std::move(*listed))) {
    if (item.regularFile && hasBinExtension(item.name)) names.push_back(item.name);
  }
  std::vector<InspectedImage> images(names.size());
  std::vector<release> entries;
  std::set<std::string> pids;
  FileJobs jobs;
  jobs.count = names.size();
  jobs.read = [&](std::size_t index, FileBuffer& buffer) -> Status {
    const std::string& name = names[index];
    if (!validBINName(name)) return fail("Некорректное имя BIN (" + name + ")");
    auto read = readSmallFileInto(dir / pathFromUtf8(name), deviceImageLimit, buffer);
    if (!read) return fail(read.error());
    auto entry = inspectBIN(*read);
    if (!entry) return fail(wrap(name, entry.error()));
    entry->file = name;
    InspectedImage& image = images[index];
    image.entry = std::move(*entry);
    if (action) image.acted = action(image.entry, *read);
    return {};
  };
  jobs.inOrder = [&](std::size_t index) -> Status {
    InspectedImage& image = images[index];
    if (!pids.insert(image.entry.pid).second) {
      return fail("Для PID " + image.entry.pid + " выберите один BIN и повторите сборку каталога");
    }
    if (!image.acted) return fail(image.acted.error());
    entries.push_back(std::move(image.entry));
    return {};
  };
  if (auto ran = runFileJobs(Context(), workers, jobs); !ran) return fail(ran.error());
  if (entries.empty()) return fail("В папке нет BIN-файлов для каталога");
  result.releases = std::move(entries);
  return result;
}

Result<std::vector<release>> collectSensorBINs(const std::filesystem::path& list,
                                               const ImageAction& action, std::size_t workers) {
  auto bytes = readSmallFile(list, sensorListLimit);
  if (!bytes) return fail(bytes.error());
  const Error notAnArray("Укажите массив утверждённых образов Orvell-QS");
  auto parsed = parseStrictJSON(*bytes);
  if (!parsed || !parsed->is_array()) return fail(notAnArray);
  std::optional<std::vector<sensorSource>> items;
  // A malformed item keeps its own message, which names the item.
  if (auto decoded = readJson(*parsed, std::string(), items); !decoded) {
    return fail(decoded.error());
  }
  if (!items) return fail(notAnArray);

  const std::filesystem::path folder = list.parent_path();
  std::vector<InspectedImage> images(items->size());
  std::vector<release> entries;
  FileJobs jobs;
  jobs.count = items->size();
  jobs.read = [&](std::size_t index, FileBuffer& buffer) -> Status {
    const sensorSource& item = (*items)[index];
    if (!validBINName(item.file)) return fail("Укажите имя файла BIN для " + item.model);
    const std::filesystem::path path = folder / pathFromUtf8(item.file);
    auto kind = lookupPath(path);
    if (!kind) return fail(kind.error());
    if (*kind != PathKind::regularFile) {
      // A missing file is reported by the file system, as opening it would.
      if (*kind == PathKind::missing) {
        auto opened = readSmallFile(path, sensorImageLimit);
        if (!opened) return fail(opened.error());
      }
      return fail("Укажите обычный BIN-файл для " + item.model);
    }
    auto read = readSmallFileInto(path, sensorImageLimit, buffer);
    if (!read) return fail(read.error());
    const std::string_view image = *read;
    if (looksLikeDeviceImage(image)) {
      return fail(item.file + ": BIN шлюза в списке Orvell-QS");
    }
    release& entry = images[index].entry;
    entry.model = item.model;
    entry.hardwareRevision = item.hardwareRevision;
    entry.version = item.version;
    entry.size = static_cast<std::int32_t>(image.size());
    entry.sha256 = sha256Hex(image);
    if (action) return action(entry, image);
    return {};
  };
  jobs.inOrder = [&](std::size_t index) -> Status {
    entries.push_back(std::move(images[index].entry));
    return {};
  };
  if (auto ran = runFileJobs(Context(), workers, jobs); !ran) return fail(ran.error());
  return entries;
}

Status makePublicationFolder(
    const std::filesystem::path& requestedOut,
    const std::function<Status(const std::filesystem::path& folder)>& fill) {
  const std::filesystem::path out = withoutTrailingSeparators(requestedOut);
  // This early check spares the work of a build that could not be put in place. It does not
  // reserve the name, so the move at the end has to detect a folder that appeared meanwhile.
  auto existing = lookupPath(out);
  if (!existing) return fail(existing.error());
  if (*existing != PathKind::missing) return fail(errPublicationExists);

  // Built beside the output and renamed at the end, so the publication folder appears complete
  // or not at all.
  auto made = createUniqueDirectory(out.parent_path(), ".release-");
  if (!made) return fail(made.error());
  // From here the guard owns the folder, so the early returns below need no clean-up of their own.
  TemporaryPath temporary(std::move(*made));
  if (auto filled = fill(temporary.path()); !filled) return fail(filled.error());
  if (auto moved = movePublicationIntoPlace(temporary.path(), out); !moved) {
    return fail(moved.error());
  }
  // Must follow the successful move: it releases the guard, and releasing it earlier would leave
  // the temporary folder behind if the move failed.
  temporary.keep();
  return {};
}

namespace {

Status fillRelease(std::string_view family, std::string_view channel,
                   const std::filesystem::path& source, const std::filesystem::path& folder,
                   std::string_view privateKey, TimePoint issued, TimePoint expires,
                   std::size_t workers) {
  // A sensor image may serve several list items; its digest name holds these bytes once. Items
  // are stored on several threads: the first to claim a name writes it, and every item of that
  // name gets the write's outcome, so the first of them in the list fails if the write did, as
  // it would have written the file itself.
  struct Write {
    bool done = false;
    Status outcome;
  };
  std::mutex mutex;
  std::condition_variable written;
  std::map<std::string, Write> writes;
  const ImageAction store = [&](release& entry, std::string_view image) -> Status {
    entry.file = entry.sha256 + ".bin";
    std::unique_lock lock(mutex);
    const auto [claimed, first] = writes.try_emplace(entry.file);
    if (!first) {
      written.wait(lock, [&] { return claimed->second.done; });
      return claimed->second.outcome;
    }
    lock.unlock();
    Status outcome = writeNewFile(folder / pathFromUtf8(entry.file), image);
    lock.lock();
    claimed->second = {true, outcome};
    written.notify_all();
    return outcome;
  };

  signedCatalog c;
  c.schema = 2;
  if (family == familySensors) {
    auto entries = collectSensorBINs(source, store, workers);
    if (!entries) return fail(entries.error());
    c.releases = std::move(*entries);
  } else {
    auto collected = collectDeviceBINs(source, store, workers);
    if (!collected) return fail(collected.error());
    for (const release& entry : *collected->releases) {
      const bool ok =
          family == familyGateways ? validGatewayRelease(entry) : validArcRelease(entry);
      if (!ok) return fail("BIN PID " + entry.pid + " принадлежит другому семейству");
    }
    c.releases = std::move(collected->releases);
  }
  c.family = std::string(family);
  c.channel = std::string(channel);
  c.expiresAt = utc(expires);

  auto envelope = signCatalog(c, privateKey, issued);
  if (!envelope) return fail(envelope.error());
  return writeNewFile(folder / "catalog.json", *envelope);
}

}  // namespace

Status buildRelease(std::string_view family, std::string_view channel,
                    const std::filesystem::path& source, const std::filesystem::path& requestedOut,
                    std::string_view privateKey, TimePoint issued, TimePoint expires,
                    std::size_t workers) {
  if (!validChannel(channel) || !validFamily(family)) {
    return fail(
        "Укажите -family gateways, orvell-arc-m или orvell-qs и -channel test или production");
  }
  return makePublicationFolder(requestedOut, [&](const std::filesystem::path& folder) {
    return fillRelease(family, channel, source, folder, privateKey, issued, expires, workers);
  });
}

Status movePublicationIntoPlace(const std::filesystem::path& prepared,
                                const std::filesystem::path& out) {
  if (auto renamed = renameNoReplace(prepared, out); !renamed) {
    if (is(renamed.error(), errFileExists)) return fail(errPublicationExists);
    return fail(renamed.error());
  }
  return {};
}

Status refuseOtherFiles(const std::filesystem::path& dir, const std::set<std::string>& allowed) {
  auto listed = listDirectory(dir);
  if (!listed) return fail(listed.error());
  for (const DirectoryEntry& item : sortedByName(std::move(*listed))) {
    // A subfolder is refused even if its name is allowed. An allowed file that is absent goes
    // unnoticed here; verifyBundle finds it when it tries to read the image.
    if (!item.regularFile || !allowed.contains(item.name)) {
      return fail("Лишний файл в папке публикации: " + item.name);
    }
  }
  return {};
}

Status verifyBundle(const std::filesystem::path& dir, std::string_view family,
                    std::string_view channel, std::string_view publicKey, std::size_t workers) {
  auto envelope = readSmallFile(dir / "catalog.json", signedCatalogLimit);
  if (!envelope) return fail(envelope.error());
  auto c = verifyCatalog(*envelope, publicKey, family, channel, nowUtc());
  if (!c) return fail(c.error());

  std::set<std::string> allowed{"catalog.json"};
  for (const release& entry : *c->releases) allowed.insert(entry.file);
  if (auto only = refuseOtherFiles(dir, allowed); !only) return only;

  const std::vector<release>& entries = *c->releases;
  FileJobs jobs;
  jobs.count = entries.size();
  jobs.read = [&](std::size_t index, FileBuffer& buffer) -> Status {
    const release& entry = entries[index];
    auto read =
        readSmallFileInto(dir / pathFromUtf8(entry.file),
                          static_cast<std::size_t>(std::max<std::int32_t>(entry.size, 0)), buffer);
    if (!read) return fail(read.error());
    const std::string_view image = *read;
    if (family == familySensors) {
      if (image.size() != static_cast<std::size_t>(entry.size) ||
          sha256Hex(image) != entry.sha256) {
        return fail("BIN для " + entry.model + " не совпадает с подписанным каталогом");
      }
      return {};
    }
    if (auto ok = checkImage(entry, image); !ok) {
      return fail(prefixed("PID " + entry.pid + ": ", ok.error()));
    }
    return {};
  };
  return runFileJobs(Context(), workers, jobs);
}

}  // namespace kelvra
