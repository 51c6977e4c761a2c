#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "base/console.h"
#include "support/fixtures.h"

namespace kelvra {
namespace {

using test::IsOk;

// What redrawStdoutLines writes, with standard output on a pipe (no terminal: 80 columns).
std::string redrawn(const std::vector<std::string>& lines, std::size_t previous) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(fds[1], STDOUT_FILENO);
  const Status drawn = redrawStdoutLines(lines, previous);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(fds[1]);
  EXPECT_THAT(drawn, IsOk());
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ::close(fds[0]);
  return out;
}

TEST(RedrawStdoutLines, MovesUpOverThePreviousLinesAndCutsEachToTheWidth) {
  std::string cyrillic;
  for (int i = 0; i < 90; ++i) cyrillic += "ж";  // two bytes each
  std::string cut;
  for (int i = 0; i < 79; ++i) cut += "ж";  // whole characters, the last column left free
  EXPECT_EQ(redrawn({"abc", cyrillic}, 0), "\rabc\x1b[K\n\r" + cut + "\x1b[K\n");
  EXPECT_EQ(redrawn({"x"}, 2), "\x1b[2A\rx\x1b[K\n");
}

}  // namespace
}  // namespace kelvra
