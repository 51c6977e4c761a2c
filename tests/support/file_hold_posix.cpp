/*
 * Opens nothing and stands in for the hold with a null handle.
 */
#include "support/file_hold.h"

namespace kelvra::test {

std::shared_ptr<void> holdWithoutDeleteSharing(const std::filesystem::path&) { return nullptr; }

}  // namespace kelvra::test
