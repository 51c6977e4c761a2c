// The Windows environment is read and written as UTF-16, the way the program reads it
// (GetEnvironmentVariableW); the C runtime's copy is not what it looks at.
#include <gtest/gtest.h>

#include "base/text_win.h"
#include "base/windows_include.h"
#include "support/environment.h"

namespace kelvra::test {

std::optional<std::string> getEnv(const std::string& name) {
  const auto wideName = winText(name);
  if (!wideName) return std::nullopt;
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wideName->c_str(), value.data(),
                                              static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return fromWinText(value);
    }
    value.resize(n);
  }
}

void setEnv(const std::string& name, const std::optional<std::string>& value) {
  const auto wideName = winText(name);
  ASSERT_TRUE(wideName.has_value()) << name;
  if (!value) {
    ASSERT_TRUE(::SetEnvironmentVariableW(wideName->c_str(), nullptr) ||
                ::GetLastError() == ERROR_ENVVAR_NOT_FOUND);
    return;
  }
  const auto wideValue = winText(*value);
  ASSERT_TRUE(wideValue.has_value()) << *value;
  ASSERT_TRUE(::SetEnvironmentVariableW(wideName->c_str(), wideValue->c_str())) << name;
}

bool runningUnderWine() {
  // Wine's ntdll exports its version; Windows' has no such function.
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

long long systemZoneOffsetSeconds() {
  TIME_ZONE_INFORMATION zone = {};
  const DWORD which = ::GetTimeZoneInformation(&zone);
  long bias = zone.Bias;  // minutes to add to the local time for UTC
  if (which == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
  if (which == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
  return -static_cast<long long>(bias) * 60;
}

}  // namespace kelvra::test
