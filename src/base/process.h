// The running program itself.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace kelvra {

[[nodiscard]] Result<std::filesystem::path> executablePath();

}  // namespace kelvra
