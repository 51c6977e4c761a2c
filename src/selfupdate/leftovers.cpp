#include "selfupdate/leftovers.h"

#include <string>
#include <string_view>

#include "base/files.h"
#include "base/pe_header.h"
#include "base/process.h"
#include "selfupdate/handover.h"
#include "selfupdate/manifest.h"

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

// The headers of our executables end well within this; a backup whose headers lie further is
// not one we can name.
constexpr std::size_t backupHeadLimit = 4096;

// The program file a backup was kept for: the name of the executable of the backup's own
// machine. Its random name does not say which program it held, and the folder may hold both
// builds; an x86 backup beside the x64 program alone is the x86 program's only copy. Empty
// when the backup is no executable of ours.
std::string_view backupProgramName(const std::filesystem::path& backup) {
  auto file = InputFile::open(backup);
  if (!file) return {};
  std::string head(backupHeadLimit, '\0');
  std::size_t filled = 0;
  while (filled < head.size()) {
    auto read = file->read(head.data() + filled, head.size() - filled);
    if (!read) return {};
    if (*read == 0) break;
    filled += *read;
  }
  head.resize(filled);
  auto header = readPEHeader(head);
  if (!header) return {};
  for (const std::string_view arch : {archI386, archAmd64}) {
    if (requiredMachine(arch) == header->machine) return executableName(arch);
  }
  return {};
}

// A backup stays until its swap is known to have completed: the new program stands under the
// name the previous one had. Without it the backup is the only copy of that program, which the
// failed replacement told the user to restore; its age says nothing, as it keeps the previous
// file's modification time. The backups of a program under another name stay for good: which
// file they were kept for is not known.
bool swapCompleted(const std::filesystem::path& programFolder,
                   const std::filesystem::path& backup) {
  const std::string_view program = backupProgramName(backup);
  if (program.empty()) return false;
  auto kind = lookupPath(programFolder / pathFromUtf8(program));
  return kind && *kind == PathKind::regularFile;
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
    const std::filesystem::path& programFolder, const std::filesystem::path& temporaryFolder,
    TimePoint now, const std::stop_token& stop) {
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
  for (const DirectoryEntry& entry : *entries) {
    if (stop.stop_requested()) return removed;
    if (!entry.regularFile || !programFolderLeftover(entry.name)) continue;
    const std::filesystem::path file = programFolder / pathFromUtf8(entry.name);
    // Looked up again by the name itself: the listing's kind may be older than the file.
    auto kind = lookupPath(file);
    if (!kind || *kind != PathKind::regularFile || !oldEnough(file, now)) continue;
    if (madeName(entry.name, backupPrefix, exeSuffix) && !swapCompleted(programFolder, file)) {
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
    (void)removeUpdateLeftovers(program->parent_path(), *temporary, nowUtc(), stop);
  });
}

}  // namespace kelvra
