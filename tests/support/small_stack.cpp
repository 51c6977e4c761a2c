/*
 * Starts a pthread with the requested stack size, runs the caller's function on it and waits for
 * it to end.
 */
#include "support/small_stack.h"

#include <pthread.h>

#include <cstdlib>

namespace kelvra::test {

namespace {

void* call(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return nullptr;
}

}  // namespace

// The thread gets a pointer to the caller's `work`, not a copy; the join before returning keeps
// that pointer valid for as long as the thread runs.
void runOnSmallStack(const std::function<void()>& work, std::size_t stackBytes) {
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, stackBytes) != 0 ||
      pthread_create(&thread, &attr, call, const_cast<std::function<void()>*>(&work)) != 0) {
    std::abort();  // the test cannot run at all
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
}

}  // namespace kelvra::test
