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

// Waits up to a minute for the file the probe writes back, then reads it.
ReadBack waitForReadBack(const fs::path& out) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!test::pathExists(out) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto text = readSmallFile(out, 1 << 16);
  EXPECT_THAT(text, IsOk());
  return readBack(text.value_or(""));
}

fs::path probeProgram() {
  auto self = executablePath();
  EXPECT_THAT(self, IsOk());
  return self.value_or(fs::path()).parent_path() / "window_probe.exe";
}

// A program held unchangeable cannot be written, replaced or deleted by anyone, and still
// starts; a program someone holds for writing cannot be held so.
TEST(StartProgram, AProgramHeldUnchangeableStartsAndNobodyChangesIt) {
  test::ScratchDir dir;
  const fs::path program = dir.path() / "update.exe";
  auto bytes = readSmallFile(probeProgram(), 64 << 20);
  ASSERT_THAT(bytes, IsOk());
  ASSERT_THAT(writeNewFile(program, *bytes, NewFileUse::program), IsOk());
  {
    auto writer = OutputFile::openExisting(program);
    ASSERT_THAT(writer, IsOk());
    auto refused = InputFile::openUnchangeable(program);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().systemCode(), 32) << refused.error().message();
  }
  auto held = InputFile::openUnchangeable(program);
  ASSERT_THAT(held, IsOk());
  auto written = OutputFile::openExisting(program);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().systemCode(), 32) << written.error().message();
  EXPECT_FALSE(removeFile(program).has_value());
  EXPECT_FALSE(renamePath(program, dir.path() / "moved.exe").has_value());
  const fs::path swap = dir.path() / "other.exe";
  test::writeFile(swap, "MZ someone else's");
  EXPECT_FALSE(renamePath(swap, program).has_value());

  const fs::path out = dir.path() / "args.txt";
  const std::vector<std::string> args = {"echo-args", pathToUtf8(out), "held"};
  ASSERT_THAT(startProgram(program, args), IsOk());
  EXPECT_EQ(waitForReadBack(out).crt, std::vector<std::string>{"held"});
  EXPECT_EQ(readSmallFile(program, 64 << 20).value_or(""), *bytes);
}

// Each row is started on its own, with the probe of the tests, which writes back what it got.
TEST(StartProgram, EveryArgumentArrivesWholeInBothParsers) {
  const fs::path echo = probeProgram();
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
    const ReadBack back = waitForReadBack(out);
    EXPECT_EQ(back.crt, c.args);
    EXPECT_EQ(back.shell, c.args);
  }
}

}  // namespace
}  // namespace kelvra
