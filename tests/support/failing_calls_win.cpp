#include "support/failing_calls.h"

namespace kelvra::test {

// Windows has no per-process filter of system calls to make a call fail.
bool failFileCalls(const std::vector<CallFailure>&) { return false; }
bool fileCallFailuresAvailable() { return false; }
bool failRandomSource(int) { return false; }
bool limitFileSize(unsigned long long) { return false; }

}  // namespace kelvra::test
