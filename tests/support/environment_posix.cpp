/*
 * Implements the environment helpers with the C library's own calls.
 */
#include <cstdlib>
#include <ctime>

#include "support/environment.h"

namespace kelvra::test {

std::optional<std::string> getEnv(const std::string& name) {
  // Copied at once, since a later setenv may invalidate the pointer.
  if (const char* v = std::getenv(name.c_str())) return std::string(v);
  return std::nullopt;
}

void setEnv(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), /*overwrite=*/1);
  } else {
    ::unsetenv(name.c_str());
  }
}

bool runningUnderWine() { return false; }

long long systemZoneOffsetSeconds() {
  const std::time_t now = std::time(nullptr);
  std::tm local = {};
  ::tzset();
  // localtime_r need not read TZ itself, hence the tzset first; a failed conversion counts as
  // offset 0.
  if (::localtime_r(&now, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

}  // namespace kelvra::test
