// The running program itself, and the other programs it starts or waits for.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/error.h"

namespace kelvra {

[[nodiscard]] Result<std::filesystem::path> executablePath();

using ProcessId = std::int64_t;
[[nodiscard]] ProcessId currentProcessId();

// Starts `program` with the arguments (UTF-8, each passed as one argument whatever it holds)
// and returns at once: nothing is waited for and no handle is kept, so the new process
// outlives this one.
[[nodiscard]] Status startProgram(const std::filesystem::path& program,
                                  std::span<const std::string> args);

enum class ProcessEnd {
  ended,        // it ended while we waited
  absent,       // no process has that id (any more)
  stillRunning  // it did not end within the limit, or the wait itself failed
};
// Waits up to `limit` for another process to end. An error: the process could not be opened
// to wait for it, for a reason other than its absence.
[[nodiscard]] Result<ProcessEnd> waitForProcessEnd(ProcessId id, std::chrono::milliseconds limit);

}  // namespace kelvra
