// The program replacing itself, in three processes that hand over through the command line:
// the old version offers the update, downloads and checks it, writes update.exe into a fresh
// temporary folder and starts it; update.exe checks itself, waits for the old process to end,
// puts a copy of itself in the old executable's place and starts it there; the new version
// removes update.exe and its folder in the background and carries on.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/process.h"
#include "firmware/catalog_source.h"
#include "selfupdate/manifest.h"

namespace kelvra {

inline constexpr std::chrono::seconds offerCheckLimit{5};
inline constexpr std::chrono::seconds applicationDownloadLimit{120};
inline constexpr std::size_t largestApplication = 64 * 1024 * 1024;

// The executable's folder takes no new files; the new version is in place but did not start.
extern const ErrorIdentity errNoWriteAccess;
extern const ErrorIdentity errRestartFailed;

inline constexpr std::string_view updateQuestionTitle = "Обновление программы КЕЛВРА";
// "Доступна версия программы 1.2.3.\nОбновить и перезапустить приложение?"
[[nodiscard]] std::string updateQuestion(std::string_view version);

// A yes-or-no question in a box of its own; true for yes.
using AskYesNo = std::function<bool(std::string_view text, std::string_view title)>;

// Called with update.exe's path once it is written and held, just before it is started.
using BeforeHandOver = std::function<void(const std::filesystem::path& update)>;

struct UpdateOffer {
  ApplicationSource source;            // where the manifest is; no address: nothing is offered
  std::string installed;               // this program's version
  AskYesNo ask;                        // empty where the platform cannot ask: nothing is offered
  BeforeHandOver beforeHandOver = {};  // for tests of the program; empty in the product
};

// The offer before the desktop window. True: the new program has been started and this process
// must end without its window. Nothing newer, any failure to learn of it, and "No" all give
// false without a word; once the user said yes, a failure is an error.
[[nodiscard]] Result<bool> maybeUpdateApplication(const UpdateOffer& offer);

// Before anything is downloaded: the program's folder takes new files and the program file
// itself may be replaced (errNoWriteAccess when either is refused). A file that another program
// holds open passes here; the replacement waits for it.
[[nodiscard]] Status checkTargetReplaceable(const std::filesystem::path& target);

// Downloads and checks the release's executable, writes it as update.exe into a fresh folder in
// the temporary folder and starts it with the hand-over command line, without waiting. From
// the write until it has started, update.exe is held so that nobody can change it, and the
// bytes held are the ones checked.
[[nodiscard]] Status installApplicationUpdate(const ApplicationSource& source,
                                              const softwareRelease& release,
                                              const BeforeHandOver& beforeHandOver = {});

// Run as update.exe: checks the arguments and its own SHA-256, waits for `parent` to end,
// replaces `target` with a copy of itself and starts it with -cleanup-app-update.
[[nodiscard]] Status applyApplicationUpdate(const std::filesystem::path& target, ProcessId parent,
                                            std::string_view expectedSHA256);

// Puts `replacement` in `target`'s place with the system's file replacement, retrying while the
// target is in use until `limit` after the first attempt; the previous file is deleted once the
// replacement has succeeded.
[[nodiscard]] Status replaceApplicationFile(const std::filesystem::path& replacement,
                                            const std::filesystem::path& target,
                                            std::chrono::steady_clock::duration limit);

// Starts removing the handed-over copy, update.exe and its folder, on a thread of its own and
// returns at once with that thread; a path that is not that copy is left alone, and the thread
// returned is empty. The thread stops between attempts when asked, as a std::jthread is when
// it goes: whatever it has not removed by then stays behind.
[[nodiscard]] std::jthread cleanupApplicationUpdate(const std::filesystem::path& path);

}  // namespace kelvra
