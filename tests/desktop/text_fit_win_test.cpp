// The detail label's fitting measured for real: Inter, as the window registers it, at the dpi
// the window scales to, with the longest messages the program gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text_win.h"
#include "desktop/layout.h"
#include "desktop/progress.h"
#include "desktop/text_fit.h"

#include "base/windows_include.h"

namespace kelvra {
namespace {

// Cuts a fitted text at each CR LF. An empty text gives one empty line, and a break at the end
// gives an empty last line.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) return lines;
    // Both characters of the break are skipped. The position may then equal the text's length,
    // which find and substr accept.
    at = end + 2;
  }
}

// Width of one line in Inter at the window's normal size, measured apart from fitLabel.
int lineWidth(const std::string& line, int dpi, std::wstring* face = nullptr) {
  // A memory device context is enough for measuring, so no window is needed.
  HDC dc = ::CreateCompatibleDC(nullptr);
  // The negative height asks for the character height without internal leading, so 15 is the type
  // size and not the line height.
  HFONT font = ::CreateFontW(-scale(15, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Inter");
  // The former font is kept because a font must not be deleted while it is selected. It is put
  // back before the clean-up below.
  HGDIOBJ old = ::SelectObject(dc, font);
  const std::wstring wide = winText(line).value();
  SIZE size = {};
  ::GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
  if (face != nullptr) {
    wchar_t name[64] = {};
    // The count includes the closing null, hence n - 1 below.
    const int n = ::GetTextFaceW(dc, 64, name);
    face->assign(name, n > 0 ? n - 1 : 0);
  }
  ::SelectObject(dc, old);
  ::DeleteObject(font);
  ::DeleteDC(dc);
  return static_cast<int>(size.cx);
}

class FitLabelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* name : {"Inter-Regular.ttf", "Inter-SemiBold.ttf", "Inter-Bold.ttf"}) {
      // Built up in steps: GCC 12 took the one long expression for an overrun of its first
      // temporary (-Warray-bounds).
      std::string file = "Z:";
      file += KELVRA_TEST_FONTS_DIR;
      file += "/";
      file += name;
      const std::wstring path = winText(file).value();
      fontsAdded_ += ::AddFontResourceExW(path.c_str(), FR_PRIVATE, nullptr);
    }
  }
  static int fontsAdded_;
};
int FitLabelTest::fontsAdded_ = 0;

TEST_F(FitLabelTest, TheLongestMessagesShowWholeLinesAndEndWithAnEllipsis) {
  ASSERT_EQ(fontsAdded_, 3) << "the Inter fonts of resources/fonts";
  // Windows silently takes another font when the named one is missing. The face in use is
  // therefore read back, since widths of a substitute would prove nothing.
  std::wstring face;
  (void)lineWidth("x", baseDpi, &face);
  ASSERT_EQ(face, L"Inter");
  const std::string messages[] = {
      "Не удалось получить BIN из каталога (Не удалось подключиться к серверу fw.kelvra.ru "
      "(WinHttpSendRequest: 12029))",
      "Не удалось проверить обновления. Проверьте подключение к интернету и повторите попытку.",
      "На диске настроек остался UPDATE.BIN. Проверьте результат предыдущего обновления",
      "Прибор подтвердил установку версии 1.23. Дата и время синхронизированы с NTP.",
      "Не удалось создать UPDATE.BIN (CreateFileW E:\\UPDATE.BIN: Отказано в доступе. (5))",
      "Не удалось получить BIN из каталога (Не удалось прочитать ответ сервера "
      "https://firmware.kelvra.example/kelvra-firmware-api/v1/download?ticket=0123456789abcdef "
      "(WinHttpReceiveResponse: 12002 Время ожидания операции истекло))",
  };
  for (const int dpi : {96, 120, 144}) {
    // The two stages give the two heights of the detail box, 61 units without a stage line and 20
    // with one.
    for (const desktopProgress stage : {desktopProgress{0, -1}, desktopProgress{2, 14}}) {
      // The box is scaled as a whole and its size taken from the pixel edges, so rounding is the
      // same as for a placed label.
      const winRect box = pixels(statusLayout(false, stage).detail, dpi);
      const int width = box.right - box.left;
      const int height = box.bottom - box.top;
      for (const std::string& message : messages) {
        SCOPED_TRACE(std::to_string(dpi) + " dpi, stage " + std::to_string(stage.step) + ": " +
                     message);
        const FittedLabel fitted = fitLabel(message, L"Inter", dpi, width, height);
        // Whole lines: the label, made as high as its lines, stays in its box.
        EXPECT_GT(fitted.lineHeight, scale(15, dpi));
        EXPECT_LE(fitted.lines * fitted.lineHeight, height);
        // One more line must not fit, so the label uses all the room it has. At 96 dpi three lines
        // in 61 pixels mean a line height from 16 to 20.
        EXPECT_GT((fitted.lines + 1) * fitted.lineHeight, height);
        const std::vector<std::string> lines = split(fitted.text);
        ASSERT_LE(lines.size(), static_cast<std::size_t>(fitted.lines));
        // Lines are joined again with one space, which restores the message only if they were
        // broken at its spaces. A break inside a word would leave an extra space and fail the
        // comparison.
        std::string joined;
        for (const std::string& line : lines) {
          // The width comes from a separate measurement, so an error in the measuring done by
          // fitLabel cannot hide itself.
          EXPECT_LE(lineWidth(line, dpi), width) << line;
          if (!joined.empty()) joined += " ";
          joined += line;
        }
        // None of the messages ends with an ellipsis itself, so one at the end means that text was
        // cut. Then all lines must be in use, the rest must be a true beginning of the message,
        // and something must really have been dropped.
        if (joined.ends_with(ellipsis)) {
          joined.resize(joined.size() - ellipsis.size());
          EXPECT_EQ(lines.size(), static_cast<std::size_t>(fitted.lines));
          EXPECT_TRUE(message.starts_with(joined)) << joined;
          EXPECT_LT(joined.size(), message.size());
        } else {
          EXPECT_EQ(joined, message);
        }
      }
    }
  }
  // Without a stage the room down to the buttons holds three lines at every dpi; with one,
  // a single line.
  for (const int dpi : {96, 120, 144}) {
    // fitLabel gets pixels, so both boxes are scaled before their sizes are taken.
    const winRect free = pixels(statusLayout(false, {0, -1}).detail, dpi);
    const winRect staged = pixels(statusLayout(false, {2, 14}).detail, dpi);
    EXPECT_EQ(fitLabel(messages[0], L"Inter", dpi, free.right - free.left,
                       free.bottom - free.top).lines, 3) << dpi;
    EXPECT_EQ(fitLabel(messages[0], L"Inter", dpi, staged.right - staged.left,
                       staged.bottom - staged.top).lines, 1) << dpi;
  }
}

}  // namespace
}  // namespace kelvra
