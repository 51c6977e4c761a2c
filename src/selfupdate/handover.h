// The rules of the hand-over between the old program, update.exe and the new program that do not
// depend on the system: which arguments and which handed-over copy may be acted on, the attempts
// to remove that copy, the replacement's retries and what its failure tells the user. The system's
// operations are passed in, so the rules are tested on every platform; the Windows code only
// supplies them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/error.h"
#include "base/process.h"

namespace kelvra {

inline constexpr std::string_view updateFolderPrefix = "kelvra-app-update-";
inline constexpr std::string_view updateFileName = "update.exe";
// Names in the program's own folder: the write-access probe, the staging copy of the new
// executable and the name reserved for the previous one; each followed by 16 random digits.
inline constexpr std::string_view writeProbePrefix = ".kelvra-write-";
inline constexpr std::string_view stagingPrefix = ".kelvra-update-";
inline constexpr std::string_view backupPrefix = ".kelvra-previous-";
inline constexpr std::string_view exeSuffix = ".exe";
inline constexpr int cleanupAttempts = 30;
inline constexpr std::chrono::milliseconds replaceRetryPeriod{250};

inline constexpr std::chrono::milliseconds parentWaitLimit{60000};
inline constexpr std::chrono::seconds replaceLimit{15};

// What update.exe tells the user: its arguments are refused; the replacement failed with the
// previous version in place; its own bytes are not what was downloaded; the previous version
// cannot be waited for; it is still running after the wait.
extern const ErrorIdentity errBadUpdatePath;
extern const ErrorIdentity errCloseOtherCopies;
extern const ErrorIdentity errUpdateChanged;
extern const ErrorIdentity errParentUnreachable;
extern const ErrorIdentity errParentRunning;

// Whether -apply-app-update may act: a parent process other than this one, an absolute target
// whose last element ends in ".exe" in any letter case.
[[nodiscard]] bool validApplyArguments(const std::filesystem::path& target, std::int64_t parent,
                                       std::int64_t self);

// Whether -cleanup-app-update may delete `path` and its folder: update.exe directly inside a
// "kelvra-app-update-" folder directly inside the system's temporary folder. Both paths are
// cleaned of redundant separators and dot elements first, then compared as text.
[[nodiscard]] bool isHandedOverCopy(const std::filesystem::path& path,
                                    const std::filesystem::path& temporaryFolder);

// Whether update.exe may touch the target after waiting for the previous version: only when it
// has ended or was gone already. Its open failure is kept as the cause.
[[nodiscard]] Status parentWaitOutcome(const Result<ProcessEnd>& waited);

enum class Removal { removed, missing, failed };
struct CleanupSteps {
  std::function<Removal()> removeFile;  // update.exe
  std::function<void()> removeFolder;   // its folder, once the file is gone; result ignored
  std::function<bool()> pause;          // one second between attempts; false: stop now
};
// The removal of the handed-over copy: up to `attempts` tries to delete update.exe, then its
// folder, unless a pause says to stop; true when they were reached.
bool removeHandedOverCopy(const CleanupSteps& steps, int attempts = cleanupAttempts);

enum class ReplaceAttempt {
  done,
  busy,   // the file is in use or locked for a moment (access denied, sharing violation, ...)
  failed  // anything else: trying again will not help
};
struct ReplaceSteps {
  std::function<ReplaceAttempt()> attempt;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> wait;
};
// Attempts until one is done, fails for good, or is busy after `limit` from the first; every
// `replaceRetryPeriod` in between. True when done.
[[nodiscard]] bool replaceWithRetries(const ReplaceSteps& steps,
                                      std::chrono::steady_clock::duration limit);

// What a replacement that did not happen leaves the user with. Only when the target is gone and
// the previous version survives under the backup name, which cannot be renamed back, must the
// user restore it by hand; `restore` is tried in that case alone.
[[nodiscard]] Error replacementFailure(bool targetExists, bool backupExists,
                                       const std::function<bool()>& restore,
                                       const std::filesystem::path& backup);

}  // namespace kelvra
