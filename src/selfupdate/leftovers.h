// What a hand-over that did not finish leaves behind: the previous executable kept under its
// backup name because another copy still ran it, a staging copy after a crash, an update.exe
// folder after update.exe failed. Each start of the program sweeps its own such leftovers.
#pragma once

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/time.h"

namespace kelvra {

// Younger leftovers may still belong to a hand-over under way: the moments between creating a
// name and holding it open are covered by their age, the rest by the files being in use.
inline constexpr std::chrono::minutes leftoverMinimumAge{10};

// Removes, in the folder of `program` (the running program's file, links resolved), regular
// files named ".kelvra-previous-" or ".kelvra-update-" + 16 lower-case hexadecimal digits +
// ".exe" and ".kelvra-write-" + 16 such digits; in the temporary folder, "kelvra-app-update-" +
// 16 such digits folders that hold nothing but a regular file "update.exe". Nothing else is
// touched and no link is followed. A previous version goes only when `program` stands beside
// it as an executable for the same machine: otherwise it may be another program's only copy.
// A leftover modified less than leftoverMinimumAge before `now` stays, as does one that cannot
// be removed (a running program, a file held open). While an update.exe folder stays for either
// reason, a hand-over may be running and the program's folder is left alone. Returns what was
// removed.
std::vector<std::filesystem::path> removeUpdateLeftovers(
    const std::filesystem::path& program, const std::filesystem::path& temporaryFolder,
    TimePoint now, const std::stop_token& stop = {});

// The sweep for the running program, on a thread of its own, so that the window does not wait
// for it; a std::jthread stops it between two entries when it goes.
[[nodiscard]] std::jthread sweepUpdateLeftovers();

}  // namespace kelvra
