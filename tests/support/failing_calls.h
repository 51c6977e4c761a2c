// Real failures of the system's file calls, for showing what the program reports when a disk
// fails part-way. Meant for a death-test child: the failures last as long as the process.
#pragma once

#include <vector>

namespace kelvra::test {

enum class FileCall { write, flush, close };

struct CallFailure {
  FileCall call;
  int error;  // the errno value the call fails with
};

// From now on every listed call on the next file the process opens fails with its error and
// does nothing. False where this cannot be arranged (Windows), or when the system refuses.
[[nodiscard]] bool failFileCalls(const std::vector<CallFailure>& failures);

// Whether failFileCalls can work here at all, to skip a test before starting a child.
[[nodiscard]] bool fileCallFailuresAvailable();

// From now on no file the process writes grows beyond `bytes`: a write past that point writes
// what fits and then fails (EFBIG), as a disk that gives out part-way. False where this cannot
// be arranged (Windows).
[[nodiscard]] bool limitFileSize(unsigned long long bytes);

// From now on the system's random source fails with this errno value. False where this cannot
// be arranged (Windows), or when the system refuses.
[[nodiscard]] bool failRandomSource(int error);

}  // namespace kelvra::test
