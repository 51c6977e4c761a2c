#include "base/text_win.h"

#include <gtest/gtest.h>

namespace kelvra {
namespace {

TEST(WinText, DropsNulConvertsAndRefusesInvalidUtf8) {
  constexpr char withNul[] = "E:\0\\Прибор";
  auto wide = winText(std::string(withNul, sizeof withNul - 1));
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(*wide, L"E:\\Прибор");
  EXPECT_EQ(wide->c_str()[wide->size()], L'\0');
  EXPECT_FALSE(winText("\xC0\xAF").has_value());
  EXPECT_EQ(fromWinText(L"GW_SETS Прибор"), "GW_SETS Прибор");
}

}  // namespace
}  // namespace kelvra
