#include "selfupdate/leftovers.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/pe_header.h"
#include "base/process.h"
#include "selfupdate/handover.h"

namespace kelvra {

namespace {

// prefix + 16 lower-case hexadecimal digits + suffix, as createUniqueFile makes names.
bool madeName(std::string_view name, std::string_view prefix, std::string_view suffix) {
  constexpr std::size_t randomDigits = 16;
  if (name.size() != prefix.size() + randomDigits + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix)) {
    return false;
  }
  for (const char c : name.substr(prefix.size(), randomDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool programFolderLeftover(std::string_view name) {
  return madeName(name, backupPrefix, exeSuffix) || madeName(name, stagingPrefix, exeSuffix) ||
         madeName(name, writeProbePrefix, {});
}

// The headers of our executables end well within this; a file whose headers lie further is
// not one of ours.
constexpr std::size_t headLimit = 4096;

// The machine a regular file is built for; empty when it is no Windows executable.
std::optional<std::uint16_t> executableMachine(const std::filesystem::path& path) {
  auto kind = lookupPath(path);
  if (!kind || *kind != PathKind::regularFile) return std::nullopt;
  auto file = InputFile::open(path);
  if (!file) return std::nullopt;
  std::string head(headLimit, '\0');
  std::size_t filled = 0;
  while (filled < head.size()) {
    auto read = file->read(head.data() + filled, head.size() - filled);
    if (!read) return std::nullopt;
    if (*read == 0) break;
    filled += *read;
  }
  head.resize(filled);
  auto header = readPEHeader(head);
  if (!header) return std::nullopt;
  return header->machine;
}

// A backup goes only once its swap is known to have completed, and the sweep knows that only
// of its own program: the new version runs under the previous one's name. So the running
// program file must stand beside the backup, be built for the same machine and not be a
// leftover itself. Otherwise the backup may be the only copy of a program whose failed
// replacement told the user to restore it: both builds may share a folder, and only the machine
// tells the other build's backup from this one's. Its age says nothing, as it keeps the
// previous file's modification time.
bool swapCompleted(const std::filesystem::path& program, std::optional<std::uint16_t> machine,
                   const std::filesystem::path& backup) {
  return machine && !programFolderLeftover(pathToUtf8(program.filename())) &&
         executableMachine(backup) == machine;
}

// Modified at least leftoverMinimumAge before now; an unreadable time counts as young.
bool oldEnough(const std::filesystem::path& path, TimePoint now) {
  auto modified = modificationTime(path);
  if (!modified || !*modified) return false;
  const TimePoint at{std::chrono::seconds((*modified)->seconds) +
                     std::chrono::nanoseconds((*modified)->nanos)};
  return now - at >= leftoverMinimumAge;
}

enum class FolderSweep { removed, notOurs, inUse };

FolderSweep sweepUpdateFolder(const std::filesystem::path& folder, TimePoint now) {
  // A link or anything else under the name is not a folder this program made.
  auto kind = lookupPath(folder);
  if (!kind || *kind != PathKind::directory) return FolderSweep::notOurs;
  auto entries = listDirectory(folder);
  if (!entries || entries->size() > 1) return FolderSweep::notOurs;
  if (entries->size() == 1 &&
      (!entries->front().regularFile || entries->front().name != updateFileName)) {
    return FolderSweep::notOurs;
  }
  if (!oldEnough(folder, now)) return FolderSweep::inUse;
  if (!entries->empty()) {
    const std::filesystem::path update = folder / pathFromUtf8(updateFileName);
    if (!oldEnough(update, now) || !removeFile(update)) return FolderSweep::inUse;
  }
  return removeEmptyDirectory(folder) ? FolderSweep::removed : FolderSweep::inUse;
}

}  // namespace

std::vector<std::filesystem::path> removeUpdateLeftovers(
    const std::filesystem::path& program, const std::filesystem::path& temporaryFolder,
    TimePoint now, const std::stop_token& stop) {
  const std::filesystem::path programFolder = program.parent_path();
  std::vector<std::filesystem::path> removed;
  bool handOverMayRun = false;
  if (auto entries = listDirectory(temporaryFolder)) {
    for (const DirectoryEntry& entry : *entries) {
      if (stop.stop_requested()) return removed;
      if (entry.regularFile || !madeName(entry.name, updateFolderPrefix, {})) continue;
      const std::filesystem::path folder = temporaryFolder / pathFromUtf8(entry.name);
      switch (sweepUpdateFolder(folder, now)) {
        case FolderSweep::removed:
          removed.push_back(folder);
          break;
        case FolderSweep::inUse:
          handOverMayRun = true;
          break;
        case FolderSweep::notOurs:
          break;
      }
    }
  }
  // A running update.exe may be writing its staging copy or renaming the previous version.
  if (handOverMayRun) return removed;
  auto entries = listDirectory(programFolder);
  if (!entries) return removed;
  // Read once: the program file the backups are judged by.
  const std::optional<std::uint16_t> machine = executableMachine(program);
  for (const DirectoryEntry& entry : *entries) {
    if (stop.stop_requested()) return removed;
    if (!entry.regularFile || !programFolderLeftover(entry.name)) continue;
    const std::filesystem::path file = programFolder / pathFromUtf8(entry.name);
    // Looked up again by the name itself: the listing's kind may be older than the file.
    auto kind = lookupPath(file);
    if (!kind || *kind != PathKind::regularFile || !oldEnough(file, now)) continue;
    if (madeName(entry.name, backupPrefix, exeSuffix) && !swapCompleted(program, machine, file)) {
      continue;
    }
    if (auto gone = removeFile(file); gone && *gone) removed.push_back(file);
  }
  return removed;
}

std::jthread sweepUpdateLeftovers() {
  return std::jthread([](std::stop_token stop) {
    auto running = executablePath();
    if (!running) return;
    auto program = resolveLinks(*running);
    auto temporary = temporaryFolder();
    if (!program || !temporary) return;
    (void)removeUpdateLeftovers(*program, *temporary, nowUtc(), stop);
  });
}

}  // namespace kelvra
