// A file that changes between two readers, exactly once and at a known point: a device that
// rewrites its file after the program looked at it and before the program opens it again.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace kelvra::test {

class SwapAfterFirstRead {
 public:
  // The first reader of `path` gets `first`; before it can see the end of the file, `then`
  // has taken the path's place, so every later open finds `then`. Not available everywhere:
  // check `ready()` and skip otherwise.
  SwapAfterFirstRead(const std::filesystem::path& path, std::string first, std::string then);
  ~SwapAfterFirstRead();
  SwapAfterFirstRead(const SwapAfterFirstRead&) = delete;
  SwapAfterFirstRead& operator=(const SwapAfterFirstRead&) = delete;

  [[nodiscard]] bool ready() const;
  // True once the first reader has had its bytes and the swap is done.
  [[nodiscard]] bool swapped() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kelvra::test
