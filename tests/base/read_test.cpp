#include "base/read.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "support/fixtures.h"

namespace kelvra {
namespace {

using test::HasError;
using test::IsOk;

// A stream that hands out its bytes in pieces of at most `piece`.
ByteSource piecewise(std::string data, std::size_t piece) {
  auto pos = std::make_shared<std::size_t>(0);
  return
      [data = std::move(data), piece, pos](char* buffer, std::size_t size) -> Result<std::size_t> {
        const std::size_t n = std::min({size, piece, data.size() - *pos});
        std::copy_n(data.data() + *pos, n, buffer);
        *pos += n;
        return n;
      };
}

TEST(ReadLimited, LimitIsInclusive) {
  struct Case {
    const char* name;
    std::size_t length;
    std::size_t limit;
    std::size_t piece;
    bool ok;
  } cases[] = {
      {"exactly the limit is accepted", 10, 10, 64, true},
      {"one byte over is refused", 11, 10, 64, false},
      {"short reads still reach the end", 10, 10, 3, true},
      {"short reads still see the extra byte", 11, 10, 3, false},
      {"empty stream", 0, 10, 64, true},
      {"zero limit accepts only nothing", 1, 0, 64, false},
      {"larger than one internal chunk", 200000, 200000, 70000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data(c.length, 'x');
    auto got = readLimited(piecewise(data, c.piece), c.limit);
    if (c.ok) {
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(*got, data);
    } else {
      EXPECT_THAT(got, HasError(errFileTooLarge));
      EXPECT_EQ(got.error().message(), "Файл превышает допустимый размер");
    }
  }
}

TEST(ReadLimited, StreamErrorIsReturnedUnchanged) {
  const ByteSource broken = [](char*, std::size_t) -> Result<std::size_t> {
    return fail(systemError(SystemErrorKind::posix, 5, "read: Input/output error"));
  };
  auto got = readLimited(broken, 10);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "read: Input/output error");
  EXPECT_EQ(got.error().systemCode(), 5);
}

TEST(ReadSmallFile, ReadsWholeFileAndRefusesLargerOnes) {
  test::ScratchDir dir;
  test::writeFile(dir.path() / "ten.txt", "0123456789");
  auto ten = readSmallFile(dir.path() / "ten.txt", 10);
  ASSERT_THAT(ten, IsOk());
  EXPECT_EQ(*ten, "0123456789");
  EXPECT_THAT(readSmallFile(dir.path() / "ten.txt", 9), HasError(errFileTooLarge));
}

TEST(ReadSmallFile, MissingFileGivesTheSystemsError) {
  test::ScratchDir dir;
  auto got = readSmallFile(dir.path() / "absent.txt", 10);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().systemKind(), SystemErrorKind::none);
  EXPECT_NE(got.error().message().find("absent.txt"), std::string::npos);
}

TEST(ReadSmallFile, CyrillicPathsSurviveTheRoundTrip) {
  test::ScratchDir dir;
  const std::string folder = dir.folder("Прошивки");
  test::writeFile(pathFromUtf8(folder) / pathFromUtf8("файл.txt"), "данные");
  auto got = readSmallFile(pathFromUtf8(folder + "/файл.txt"), 100);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(*got, "данные");
}

}  // namespace
}  // namespace kelvra
