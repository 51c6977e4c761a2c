// Build-time defaults of the program.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "device/discovery.h"

namespace kelvra {

// The program's own version, set by the build (KELVRA_PROGRAM_VERSION). It lives with the
// built-in sources, so that a test build of the program can carry a version of its own.
[[nodiscard]] std::string_view programVersion();

// Whether the desktop's start is to fail once its window exists: false in the product; a test
// build of the program says so when KELVRA_TEST_FAIL_AFTER_WINDOW is set.
[[nodiscard]] bool failDesktopAfterWindow();

// Whether a high-contrast theme is on, answered in place of the system: an empty function (the
// system answers) in the product; a test build of the program, when KELVRA_TEST_HIGH_CONTRAST
// names a file, says yes while that file exists, read anew whenever the window asks.
[[nodiscard]] std::function<bool()> highContrastAnswer();

// What the offer calls once update.exe is written and held, just before starting it: nothing in
// the product; a test build of the program, when KELVRA_TEST_HANDOVER_PAUSE names a file, writes
// update.exe's path there and waits until the test has removed that file.
[[nodiscard]] std::function<void(const std::filesystem::path& update)> handOverPause();

// Where -flash finds volumes instead of the machine's: nowhere (an empty function) in the
// product; a test build of the program, when KELVRA_TEST_VOLUMES names a file, lists those in
// it, a label, a tab and a root on each line, read anew at each scan. The test machines mount
// no FAT volumes, and such a test looks at the command's own behaviour: its output, its stops.
[[nodiscard]] scanVolumes testVolumes();

// The licences of the components built into the executable, stored byte for byte.
[[nodiscard]] std::string_view licenseText();

}  // namespace kelvra
