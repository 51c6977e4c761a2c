#include "support/swap_file.h"

namespace kelvra::test {

// Windows has no named pipe in the file system's namespace to stand in for the file.
struct SwapAfterFirstRead::State {};

SwapAfterFirstRead::SwapAfterFirstRead(const std::filesystem::path&, std::string, std::string)
    : state_(std::make_unique<State>()) {}
SwapAfterFirstRead::~SwapAfterFirstRead() = default;
bool SwapAfterFirstRead::ready() const { return false; }
bool SwapAfterFirstRead::swapped() const { return false; }

}  // namespace kelvra::test
