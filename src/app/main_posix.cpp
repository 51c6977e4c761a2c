#include <signal.h>

#include <string>
#include <vector>

#include "app/main.h"

int main(int argc, char** argv) {
  // A reader that goes away (a pipe into tee that Ctrl+C ended, or into head) would otherwise
  // kill the process at its next line, in the middle of writing UPDATE.BIN: the write fails
  // with EPIPE instead, and each mode ends on that error as on any other.
  (void)::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return kelvra::runMain(args);
}
