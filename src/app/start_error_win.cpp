/*
 * Shows start errors and yes/no questions in Windows message boxes, converting the text to wide
 * characters first.
 */
#include "app/start_error.h"
#include "base/text_win.h"
#include "base/windows_include.h"
#include "desktop/desktop.h"

namespace kelvra {

bool showStartError(std::string_view text) {
  auto wide = winText(text);
  // Text that cannot be converted is replaced by a general message, so the user still sees an
  // error box.
  if (!wide) wide = winText("Ошибка запуска");
  const auto title = winText(windowTitle);
  const int answer =
      ::MessageBoxW(/*owner=*/nullptr, wide->c_str(), title->c_str(), MB_OK | MB_ICONERROR);
  // MessageBoxW returns 0 when it fails, so false tells the caller to report the error elsewhere.
  return answer != 0;
}

AskYesNo questionBox() {
  return [](std::string_view text, std::string_view title) {
    const auto wideText = winText(text);
    const auto wideTitle = winText(title);
    // Anything but a shown box answered Yes counts as No, including text that cannot be converted.
    if (!wideText || !wideTitle) return false;
    return ::MessageBoxW(/*owner=*/nullptr, wideText->c_str(), wideTitle->c_str(),
                         MB_YESNO | MB_ICONQUESTION) == IDYES;
  };
}

}  // namespace kelvra
