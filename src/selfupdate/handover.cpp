/*
 * Makes the decisions of the update hand-over as plain functions: path and argument checks, the
 * outcome of the wait, the retry loops and the final error. Clock, pauses and file operations
 * arrive as callbacks that are called without a null check, so a caller must fill them in. Nothing
 * is stored between calls.
 */
#include "selfupdate/handover.h"

#include <string>

#include "base/files.h"
#include "base/text.h"

namespace kelvra {

const ErrorIdentity errBadUpdatePath{"Некорректный путь обновления программы"};
const ErrorIdentity errCloseOtherCopies{"Закройте другие копии программы и повторите обновление"};
const ErrorIdentity errUpdateChanged{"Файл обновления изменился"};
const ErrorIdentity errParentUnreachable{"Не удалось дождаться закрытия программы"};
const ErrorIdentity errParentRunning{"Закройте предыдущую версию программы и повторите обновление"};

namespace {

// Without redundant separators, dot elements and a trailing separator.
std::filesystem::path cleaned(const std::filesystem::path& path) {
  // lexically_normal leaves "a/b/" with an empty last element, which parent_path then drops. The
  // has_relative_path test ends the loop at a root, whose parent is itself.
  std::filesystem::path out = path.lexically_normal();
  while (out.has_relative_path() && !out.has_filename()) out = out.parent_path();
  return out;
}

}  // namespace

bool validApplyArguments(const std::filesystem::path& target, std::int64_t parent,
                         std::int64_t self) {
  if (parent <= 0 || parent == self || !target.is_absolute()) return false;
  const std::string name = pathToUtf8(target.filename());
  const std::size_t dot = name.rfind('.');
  // For "tool.old.EXE" the last dot is at 8 and ".EXE" matches. The npos test must come first,
  // since substr would throw.
  return dot != std::string::npos &&
         equalsIgnoreAsciiCase(std::string_view(name).substr(dot), ".exe");
}

bool isHandedOverCopy(const std::filesystem::path& path,
                      const std::filesystem::path& temporaryFolder) {
  const std::filesystem::path file = cleaned(path);
  const std::filesystem::path folder = file.parent_path();
  return folder.parent_path().native() == cleaned(temporaryFolder).native() &&
         pathToUtf8(folder.filename()).starts_with(updateFolderPrefix) &&
         pathToUtf8(file.filename()) == updateFileName;
}

Status parentWaitOutcome(const Result<ProcessEnd>& waited) {
  if (!waited) return fail(summarised(errParentUnreachable, waited.error()));
  if (*waited == ProcessEnd::stillRunning) return fail(errParentRunning);
  return {};
}

bool removeHandedOverCopy(const CleanupSteps& steps, int attempts) {
  for (int i = 0; i < attempts; ++i) {
    if (i > 0 && !steps.pause()) return false;
    // A file already missing counts as success, so its folder is still removed.
    if (steps.removeFile() != Removal::failed) {
      steps.removeFolder();
      return true;
    }
  }
  return false;
}

bool replaceWithRetries(const ReplaceSteps& steps, std::chrono::steady_clock::duration limit) {
  const auto deadline = steps.now() + limit;
  for (;;) {
    const ReplaceAttempt result = steps.attempt();
    if (result == ReplaceAttempt::done) return true;
    // The clock is read after a busy attempt, so even a zero limit gives one try; with 15 s, busy
    // at 14.9 s still waits 250 ms and tries again.
    if (result == ReplaceAttempt::failed || steps.now() >= deadline) return false;
    steps.wait(replaceRetryPeriod);
  }
}

Error replacementFailure(bool targetExists, bool backupExists, const std::function<bool()>& restore,
                         const std::filesystem::path& backup) {
  if (!targetExists && backupExists && !restore()) {
    return Error("Предыдущая версия сохранена в " + pathToUtf8(backup) +
                 ". Перезапустите программу после восстановления файла");
  }
  return errCloseOtherCopies;
}

}  // namespace kelvra
