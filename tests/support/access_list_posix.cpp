#include "support/access_list.h"

namespace kelvra::test {

// Owner-only here is the mode bits, which the tests read with std::filesystem.
Result<AccessList> readAccessList(const std::filesystem::path&) {
  return fail("access control lists are read on Windows only");
}

}  // namespace kelvra::test
