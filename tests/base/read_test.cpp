/*
 * Checks reading under a size limit, first from sources held in memory and then from real files in
 * a scratch directory. The in-memory sources fix how many bytes a read yields, or fail at once, so
 * short reads and errors happen on demand. The file tests write their input, read it back by path
 * and compare. In both groups a limit equal to the length must succeed, and one byte less must
 * give errFileTooLarge.
 */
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
  // A lambda without mutable sees its captures as const, so the position sits behind a pointer.
  // Copies of the source share it and continue where the last read stopped.
  auto pos = std::make_shared<std::size_t>(0);
  return
      [data = std::move(data), piece, pos](char* buffer, std::size_t size) -> Result<std::size_t> {
        // The position never passes the end, so the subtraction cannot wrap. With a large enough
        // buffer, ten bytes in pieces of 3 come out as 3, 3, 3, 1 and then 0, the end.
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
      // Fatal, because the next line dereferences the result, which needs a value.
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(*got, data);
    } else {
      EXPECT_THAT(got, HasError(errFileTooLarge));
      EXPECT_EQ(got.error().message(), "Файл превышает допустимый размер");
    }
  }
}

// The expected length sizes the buffer up front; a wrong guess must not change what is read
// or the limit + 1 rule.
TEST(ReadLimitedInto, ExpectedLengthIsOnlyAHint) {
  struct Case {
    const char* name;
    std::size_t length;
    std::size_t limit;
    std::size_t expected;
    std::size_t piece;
    bool ok;
  } cases[] = {
      {"length as expected", 442368, 442368, 442368, 1 << 20, true},
      {"longer than expected (a file that grew) is still read whole", 300000, 442368, 1000, 4096,
       true},
      {"longer than expected and over the limit is refused", 442369, 442368, 1000, 1 << 20, false},
      {"shorter than expected", 10, 442368, 442368, 3, true},
      {"expected beyond the limit, stream one byte over it", 11, 10, 1000, 64, false},
      {"expected beyond the limit, stream exactly at it", 10, 10, 1000, 64, true},
      {"nothing expected (a pipe's length), something arrives", 70000, 100000, 0, 1000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string data(c.length, '\0');
    // Multiples of 31 alone repeat every 256 bytes, which would hide a chunk put in the wrong
    // place. The second term breaks that: byte 0 is 0, while byte 4096 is 4, from 126976 + 4
    // modulo 256.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + i / 977);
    // Starts non-empty so that a read which appends instead of replacing fails the comparison.
    std::string buffer = "left over from the previous file";
    auto got = readLimitedInto(piecewise(data, c.piece), c.limit, c.expected, buffer);
    if (c.ok) {
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(buffer, data);
    } else {
      ASSERT_THAT(got, HasError(errFileTooLarge));
      EXPECT_EQ(got.error().message(), "Файл превышает допустимый размер");
      // A refusal must leave neither the old text nor the part already read.
      EXPECT_EQ(buffer, "");
    }
  }
}

TEST(ReadSmallFileInto, OneBufferServesFileAfterFile) {
  test::ScratchDir dir;
  // Both files have one length but differ in each byte, so anything left from the first would show
  // in the second.
  const std::string first(442368, 'a');
  const std::string second(442368, 'b');
  test::writeFile(dir.path() / "1.bin", first);
  test::writeFile(dir.path() / "2.bin", second);
  test::writeFile(dir.path() / "short.bin", "short");
  FileBuffer buffer;
  auto got = readSmallFileInto(dir.path() / "1.bin", 442368, buffer);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(*got, first);
  // A file of the same length goes into the same storage: no allocation per file.
  const char* storage = got->data();
  got = readSmallFileInto(dir.path() / "2.bin", 442368, buffer);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(*got, second);
  EXPECT_EQ(got->data(), storage);
  // A shorter one shows nothing of the one before.
  got = readSmallFileInto(dir.path() / "short.bin", 442368, buffer);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(*got, "short");
  EXPECT_THAT(readSmallFileInto(dir.path() / "2.bin", 442367, buffer), HasError(errFileTooLarge));
  // A larger limit makes more room, and the file after it is whole.
  const std::string large(3 * 1024 * 1024 + 5, 'c');
  test::writeFile(dir.path() / "large.bin", large);
  got = readSmallFileInto(dir.path() / "large.bin", large.size(), buffer);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(*got, large);
  EXPECT_THAT(readSmallFileInto(dir.path() / "large.bin", large.size() - 1, buffer),
              HasError(errFileTooLarge));
}

TEST(ReadLimited, StreamErrorIsReturnedUnchanged) {
  // Fails on the first call, before a single byte arrives; message and code must come through with
  // nothing added.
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
  // The exact error depends on the platform, so only its presence and the file name in the message
  // are checked.
  EXPECT_NE(got.error().systemKind(), SystemErrorKind::none);
  EXPECT_NE(got.error().message().find("absent.txt"), std::string::npos);
}

TEST(ReadSmallFile, CyrillicPathsSurviveTheRoundTrip) {
  test::ScratchDir dir;
  const std::string folder = dir.folder("Прошивки");
  test::writeFile(pathFromUtf8(folder) / pathFromUtf8("файл.txt"), "данные");
  // Written through two converted parts joined as a path, read through one UTF-8 string converted
  // whole: both must name the same file.
  auto got = readSmallFile(pathFromUtf8(folder + "/файл.txt"), 100);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(*got, "данные");
}

}  // namespace
}  // namespace kelvra
