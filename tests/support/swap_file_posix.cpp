#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "support/fixtures.h"
#include "support/swap_file.h"

namespace kelvra::test {

// The path starts as a FIFO. Its writer hands `first` to whoever opens it, renames a regular
// file holding `then` over the FIFO's name while the reader still holds the FIFO open, and only
// then closes its end, which is when the reader sees the end of the file.
struct SwapAfterFirstRead::State {
  std::filesystem::path path;
  std::filesystem::path staged;
  std::string first;
  bool ready = false;
  std::atomic<bool> swapped{false};
  std::atomic<bool> stop{false};
  std::jthread writer;
};

SwapAfterFirstRead::SwapAfterFirstRead(const std::filesystem::path& path, std::string first,
                                       std::string then)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.path = path;
  s.staged = path.parent_path() / (".swap-" + path.filename().string());
  s.first = std::move(first);
  std::filesystem::remove(path);
  writeFile(s.staged, then);
  if (::mkfifo(path.c_str(), 0600) != 0) return;
  s.ready = true;
  s.writer = std::jthread([&s] {
    int fd = -1;
    // Non-blocking opens fail with ENXIO until a reader arrives; polling keeps the destructor
    // able to end the thread when nobody ever reads.
    while (!s.stop && fd < 0) {
      fd = ::open(s.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (fd < 0) return;
    const int flags = ::fcntl(fd, F_GETFL);
    (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::size_t done = 0;
    while (done < s.first.size()) {
      const ssize_t n = ::write(fd, s.first.data() + done, s.first.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    std::error_code ignored;
    std::filesystem::rename(s.staged, s.path, ignored);
    s.swapped = !ignored;
    ::close(fd);
  });
}

SwapAfterFirstRead::~SwapAfterFirstRead() {
  state_->stop = true;
  if (state_->writer.joinable()) state_->writer.join();
}

bool SwapAfterFirstRead::ready() const { return state_->ready; }
bool SwapAfterFirstRead::swapped() const { return state_->swapped; }

}  // namespace kelvra::test
