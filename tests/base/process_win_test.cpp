#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "base/files.h"
#include "base/process.h"
#include "base/read.h"
#include "support/fixtures.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;
using test::IsOk;

// What the started program read: its arguments as the C runtime and as CommandLineToArgvW
// parsed the command line.
struct ReadBack {
  std::vector<std::string> crt;
  std::vector<std::string> shell;
};

ReadBack readBack(const std::string& text) {
  ReadBack back;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    const std::size_t eq = line.find('=');
    if (eq != std::string_view::npos) {
      auto bytes = hexDecode(line.substr(eq + 1));
      std::string value = bytes ? *bytes : "<not hex>";
      (line.substr(0, eq) == "crt" ? back.crt : back.shell).push_back(std::move(value));
    }
    start = end + 1;
  }
  return back;
}

// Each row is started on its own, with the probe of the tests, which writes back what it got.
TEST(StartProgram, EveryArgumentArrivesWholeInBothParsers) {
  auto self = executablePath();
  ASSERT_THAT(self, IsOk());
  const fs::path echo = self->parent_path() / "window_probe.exe";
  ASSERT_TRUE(test::pathExists(echo)) << pathToUtf8(echo);
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"an empty argument is kept, not dropped", {"", "after"}},
      {"a space splits nothing", {"two words", " lead", "trail "}},
      {"a tab and a line feed stay inside", {"a\tb", "a\nb"}},
      {"an embedded quote", {"say \"hi\"", "\"", "\"\""}},
      {"backslashes before a quote are doubled, the quote escaped", {"a\\\"b", "a\\\\\"b"}},
      {"trailing backslashes of a quoted argument", {"C:\\Program Files\\", "x y\\\\"}},
      {"trailing backslashes of a plain argument stay single", {"C:\\dir\\", "\\\\"}},
      {"backslashes inside are left alone", {"C:\\a\\\\b", "\\\\server\\share"}},
      {"Cyrillic, with and without spaces", {"Программа КЕЛВРА", "Обновление"}},
  };
  test::ScratchDir dir;
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir.path() / ("args " + std::to_string(row++) + ".txt");
    std::vector<std::string> args = {"echo-args", pathToUtf8(out)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_THAT(startProgram(echo, args), IsOk());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!test::pathExists(out) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto text = readSmallFile(out, 1 << 16);
    ASSERT_THAT(text, IsOk());
    const ReadBack back = readBack(*text);
    EXPECT_EQ(back.crt, c.args);
    EXPECT_EQ(back.shell, c.args);
  }
}

}  // namespace
}  // namespace kelvra
