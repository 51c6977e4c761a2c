// A file in use by another program, as Windows knows it: open for reading, shared for reading
// and writing but not for deletion, so the system cannot rename or replace it.
#pragma once

#include <filesystem>
#include <memory>

namespace kelvra::test {

// The hold lasts as long as the returned handle. Null where files have no share modes (POSIX),
// or when the file cannot be opened.
[[nodiscard]] std::shared_ptr<void> holdWithoutDeleteSharing(const std::filesystem::path& path);

}  // namespace kelvra::test
