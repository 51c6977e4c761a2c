// Reading and checking many files at once while the caller still sees one file after another:
// a few threads each read one file at a time into a buffer of their own, and the caller's
// decisions that depend on earlier files run in file order, so what comes out (and the first
// error) is what a plain loop would give.
#pragma once

#include <cstddef>
#include <functional>

#include "base/context.h"
#include "base/error.h"
#include "base/files.h"

namespace kelvra {

// The pool stays small because every reader holds up to one file's limit (16 MiB for a sensor
// image), and eight already read a folder of 100 gateway images in a few milliseconds.
inline constexpr std::size_t maxFileWorkers = 8;

// The processors this process may run on (its affinity, so `taskset -c 0` gives 1), at least 1.
[[nodiscard]] std::size_t usableProcessors();

// Called first on every new reader thread: lets the system move it off the processor of the
// thread that made it (see the platform files).
void placeNewWorker();

// Readers for file jobs on this machine: usableProcessors(), at most maxFileWorkers.
[[nodiscard]] std::size_t fileWorkers();

struct FileJobs {
  std::size_t count = 0;
  // Job `index`'s own work: reads its file into `buffer` (the worker's, reused for the worker's
  // next job) and checks it. Runs on several threads at once, so it writes only to what belongs
  // to its index.
  std::function<Status(std::size_t index, FileBuffer& buffer)> read;
  // After read(index) succeeded: the part that depends on earlier files, if any. Called in index
  // order, one at a time, on any of the threads; the buffer may hold another file by then.
  std::function<Status(std::size_t index)> inOrder;
};

// Runs every job on up to `workers` threads (the calling thread among them; one means a plain
// loop on it) and gives the first failure in index order, of read or of inOrder, exactly as
//   for each index: read, then inOrder
// would. Once a failure is known, no job after it is started. A done context fails the next job
// to start with the context's error.
[[nodiscard]] Status runFileJobs(const Context& context, std::size_t workers, const FileJobs& jobs);

}  // namespace kelvra
