#include "selfupdate/install.h"

#include <array>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/context.h"
#include "base/crypto.h"
#include "base/files.h"
#include "base/http.h"
#include "base/read.h"
#include "selfupdate/app_update.h"
#include "selfupdate/handover.h"

namespace kelvra {

const ErrorIdentity errNoWriteAccess{
    "Переместите программу в папку с доступом для записи и повторите обновление"};
const ErrorIdentity errRestartFailed{"Обновление установлено. Запустите программу повторно"};

namespace {

// Whether the folder takes new files: one is created under a fresh name and removed at once.
Status probeWriteAccess(const std::filesystem::path& folder) {
  auto probe = createUniqueFile(folder, writeProbePrefix);
  // Only the creation decides: its failure is put under errNoWriteAccess, while a failed close or
  // removal of the probe is ignored.
  if (!probe) return fail(summarised(errNoWriteAccess, probe.error()));
  (void)probe->file.close();
  (void)removeFile(probe->path);
  return {};
}

}  // namespace

Status checkTargetReplaceable(const std::filesystem::path& target) {
  if (auto writable = probeWriteAccess(target.parent_path()); !writable) return writable;
  // A writable folder is not enough: a read-only program file, or one whose access list keeps
  // the user from deleting it, would refuse the replacement only after the whole download.
  if (auto replaceable = checkReplaceable(target); !replaceable) {
    const Error& error = replaceable.error();
    // Code 5 alone stops the update here. Another error, such as 32 for a file in use, falls
    // through to success, because replaceApplicationFile will meet it again and can retry.
    if (error.systemKind() == SystemErrorKind::win32 && error.systemCode() == 5 /* denied */) {
      return fail(summarised(errNoWriteAccess, error));
    }
  }
  return {};
}

namespace {

// Windows reports a file that another program holds, or that is being closed, in these ways;
// each may pass within moments.
bool targetBusy(const Error& error) {
  if (error.systemKind() != SystemErrorKind::win32) return false;
  // Code 5 is final in checkTargetReplaceable but worth a retry here: that check passed before the
  // download, so a denial now may come from a file that is still being closed.
  constexpr std::array<long, 3> busyCodes = {5 /* access denied */, 32 /* sharing violation */,
                                             1175 /* unable to remove replaced */};
  for (const long code : busyCodes) {
    if (error.systemCode() == code) return true;
  }
  return false;
}

bool mayExist(const std::filesystem::path& path) {
  auto kind = lookupPath(path);
  return !kind || *kind != PathKind::missing;  // unknown counts as there: nothing is assumed gone
}

}  // namespace

std::string updateQuestion(std::string_view version) {
  std::string text = "Доступна версия программы ";
  text += version;
  text += ".\nОбновить и перезапустить приложение?";
  return text;
}

Result<bool> maybeUpdateApplication(const UpdateOffer& offer) {
  if (offer.source.address.empty() || !offer.ask) return false;
  const Context root;
  ApplicationUpdate found;
  {
    const Context limit(root, Context::Clock::now() + offerCheckLimit);
    found = applicationUpdate(limit, httpClient(), offer.source, offer.installed,
                              runningArchitecture());
  }
  if (!found.status || !found.release) return false;
  if (!offer.ask(updateQuestion(found.latest), updateQuestionTitle)) return false;
  if (auto installed = installApplicationUpdate(offer.source, *found.release, offer.beforeHandOver);
      !installed) {
    return fail(installed.error());
  }
  return true;
}

Status installApplicationUpdate(const ApplicationSource& source, const softwareRelease& release,
                                const BeforeHandOver& beforeHandOver) {
  auto running = executablePath();
  if (!running) return fail(running.error());
  auto target = resolveLinks(*running);
  if (!target) return fail(target.error());
  if (auto replaceable = checkTargetReplaceable(*target); !replaceable) return replaceable;

  // Every check of the executable is made in memory, before anything is written.
  std::string bytes;
  {
    const Context root;
    const Context limit(root, Context::Clock::now() + applicationDownloadLimit);
    auto downloaded = downloadApplication(limit, downloadClient(), source, release);
    if (!downloaded) return fail(downloaded.error());
    bytes = std::move(*downloaded);
  }

  auto temporary = temporaryFolder();
  if (!temporary) return fail(temporary.error());
  auto folder = createUniqueDirectory(*temporary, updateFolderPrefix);
  if (!folder) return fail(folder.error());
  // Until update.exe has started, a failure leaves nothing of it behind.
  TemporaryPath handOverFolder(std::move(*folder));
  const std::filesystem::path update = handOverFolder.path() / pathFromUtf8(updateFileName);
  if (auto written = writeNewFile(update, bytes, NewFileUse::program); !written) return written;
  // Run as administrator, this program writes into the user's own temporary folder, where the
  // user's processes without elevation may write as well. The handle that wrote update.exe
  // cannot stay open for the start (a program open for writing does not start), so it is held
  // again, unchangeable until it has started, and what is held is compared once more.
  auto held = InputFile::openUnchangeable(update);
  if (!held) return fail(held.error());
  auto heldBytes = readLimited(held->source(), bytes.size());
  if (!heldBytes) return fail(heldBytes.error());
  if (*heldBytes != bytes) return fail(errUpdateChanged);
  if (beforeHandOver) beforeHandOver(update);
  const std::array<std::string, 6> handOver = {
      "-apply-app-update", pathToUtf8(*target),
      "-update-parent",    std::to_string(currentProcessId()),
      "-update-sha256",    release.sha256};
  if (auto started = startProgram(update, handOver); !started) return started;
  handOverFolder.keep();
  return {};
}

Status applyApplicationUpdate(const std::filesystem::path& target, ProcessId parent,
                              std::string_view expectedSHA256) {
  if (!validApplyArguments(target, parent, currentProcessId())) return fail(errBadUpdatePath);
  auto self = executablePath();
  if (!self) return fail(self.error());
  // Read once and used twice: the bytes hashed below are the very bytes staged later, so a change
  // to the file after this point has no effect.
  auto bytes = readSmallFile(*self, largestApplication);
  if (!bytes) return fail(bytes.error());
  if (sha256Hex(*bytes) != expectedSHA256) return fail(errUpdateChanged);

  // The wait comes before staging, so one that ends badly leaves no new file beside the target.
  if (auto gone = parentWaitOutcome(waitForProcessEnd(parent, parentWaitLimit)); !gone) {
    return gone;
  }

  // Staged in the target's folder so that both files are on one volume, as the Windows file
  // replacement needs; the temporary folder may be on another drive.
  auto staged = createUniqueFile(target.parent_path(), stagingPrefix, exeSuffix);
  if (!staged) return fail(staged.error());
  // Removed on every way out: after a replacement that succeeded nothing is left under its
  // name, and the removal finds nothing.
  const TemporaryPath staging(std::move(staged->path));
  if (auto written = writeAndSync(std::move(staged->file), *bytes); !written) return written;
  if (auto replaced = replaceApplicationFile(staging.path(), target, replaceLimit); !replaced) {
    return replaced;
  }
  // Windows does not let a running program delete its own file, so the new version is told where
  // update.exe lies and removes it.
  const std::array<std::string, 2> restart = {"-cleanup-app-update", pathToUtf8(*self)};
  // The new file is already in place, so a failed start is not rolled back; the error tells the
  // user to start the program by hand.
  if (auto started = startProgram(target, restart); !started) {
    return fail(summarised(errRestartFailed, started.error()));
  }
  return {};
}

Status replaceApplicationFile(const std::filesystem::path& replacement,
                              const std::filesystem::path& target,
                              std::chrono::steady_clock::duration limit) {
  // The backup's name is known and free before the system is asked to use it.
  auto reserved = createUniqueFile(target.parent_path(), backupPrefix, exeSuffix);
  if (!reserved) return fail(reserved.error());
  const std::filesystem::path backup = std::move(reserved->path);
  // The reserved file has to be closed and deleted so that the old target can be moved to its
  // name. An error in either step returns before the target is touched.
  if (auto closed = reserved->file.close(); !closed) return closed;
  if (auto removed = removeFile(backup); !removed) return fail(removed.error());

  const ReplaceSteps steps{
      .attempt =
          [&] {
            auto replaced = replaceFile(target, replacement, backup);
            if (replaced) return ReplaceAttempt::done;
            return targetBusy(replaced.error()) ? ReplaceAttempt::busy : ReplaceAttempt::failed;
          },
      .now = [] { return std::chrono::steady_clock::now(); },
      .wait = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
  };
  // Once the swap has succeeded, a backup that cannot be deleted does not turn the result into a
  // failure.
  if (replaceWithRetries(steps, limit)) {
    (void)removeFile(backup);
    return {};
  }
  // The message is built from what is on disk now. Doubt leans opposite ways: a failed lookup
  // counts the target as present but the backup as unusable. If the old file was moved away and
  // nothing took its place, the two values are false and true, and the rename passed along can
  // bring it back without overwriting anything.
  const auto backupKind = lookupPath(backup);
  return fail(replacementFailure(
      mayExist(target), backupKind && *backupKind == PathKind::regularFile,
      [&] { return renameNoReplace(backup, target).has_value(); }, backup));
}

std::jthread cleanupApplicationUpdate(const std::filesystem::path& path) {
  auto temporary = temporaryFolder();
  if (!temporary || !isHandedOverCopy(path, *temporary)) return {};
  return std::jthread([file = path.lexically_normal()](std::stop_token stop) {
    const Context running(std::move(stop));
    (void)removeHandedOverCopy(CleanupSteps{
        .removeFile =
            [&] {
              auto removed = removeFile(file);
              if (!removed) return Removal::failed;
              return *removed ? Removal::removed : Removal::missing;
            },
        .removeFolder = [&] { (void)removeEmptyDirectory(file.parent_path()); },
        .pause = [&] { return running.sleepFor(std::chrono::seconds(1)); },
    });
  });
}

}  // namespace kelvra
