// Process environment variables for tests, one implementation per platform.
#pragma once

#include <optional>
#include <string>

namespace kelvra::test {

// The variable's value, or nothing when it is not set.
[[nodiscard]] std::optional<std::string> getEnv(const std::string& name);
// Sets the variable, or removes it for nothing.
void setEnv(const std::string& name, const std::optional<std::string>& value);

// True when the Windows tests run under Wine rather than Windows; always false elsewhere. Only
// for skipping, with the reason, what Wine does differently from Windows.
[[nodiscard]] bool runningUnderWine();

// The PC's offset from UTC in seconds now, east positive, as the system's own zone interface
// gives it (the zone's bias on Windows, the broken-down local time elsewhere): a way
// independent of the program's.
[[nodiscard]] long long systemZoneOffsetSeconds();

// A variable set (or removed) for the life of the object; the old value comes back after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)), old_(getEnv(name_)) {
    setEnv(name_, value);
  }
  ~ScopedEnv() { setEnv(name_, old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace kelvra::test
