// What checking a firmware image and a signed catalog costs: the whole image check, its CRC (as
// chosen for this processor, and by table) and SHA-256 parts on their own, the verification of a
// catalog envelope at its size limit, and the collection of a folder of 100 gateway images on 1, 2,
// 4 and 8 readers (whole processes against openssl are timed by bench/hash_timing.sh).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "base/crypto.h"
#include "base/files.h"
#include "base/time.h"
#include "firmware/image.h"
#include "firmware/release.h"
#include "firmware/signed_catalog.h"
#include "publish/publish.h"

namespace {

using namespace kelvra;

constexpr std::size_t gatewayImageSize = 442368;
constexpr std::uint32_t gatewayPidWord = 0x0801;
constexpr std::uint32_t versionWord = 0x1023;  // 1.23

// Stores the word low byte first, so 0x0801 becomes the bytes 01 08 00 00. The position is not
// checked: four bytes must exist from pos on.
void setWord(std::string& image, std::size_t pos, std::uint32_t word) {
  for (int i = 0; i < 4; ++i) image[pos + i] = static_cast<char>((word >> (8 * i)) & 0xFF);
}

// Filler from a linear congruential generator, then the version, PID and CRC words.
std::string makeGatewayImage(std::uint32_t pidWord = gatewayPidWord) {
  std::string image(gatewayImageSize, '\0');
  std::uint32_t x = pidWord * 2654435761u + versionWord;
  for (std::size_t i = 0; i + 12 < image.size(); ++i) {
    x = x * 1664525u + 1013904223u;
    image[i] = static_cast<char>(x >> 24);
  }
  setWord(image, image.size() - 12, versionWord);
  setWord(image, image.size() - 8, pidWord);
  setWord(image, image.size() - 4,
          firmwareCRC(std::string_view(image).substr(0, image.size() - 4)));
  return image;
}

// Built on the first call and kept until the process exits, so the benchmarks share one image and
// views into it stay valid.
const std::string& gatewayImage() {
  static const std::string image = makeGatewayImage();
  return image;
}

TimePoint at(const char* text) {
  auto t = parseRfc3339(text);
  if (!t) std::abort();
  return *toTimePoint(*t);
}

void BM_inspectBIN(benchmark::State& state) {
  const std::string& image = gatewayImage();
  // Checked once before timing, since otherwise the loop could measure a refusal instead of the
  // whole check.
  if (!inspectBIN(image)) {
    state.SkipWithError("the benchmark image does not pass inspectBIN");
    return;
  }
  for (auto _ : state) {
    auto identity = inspectBIN(image);
    benchmark::DoNotOptimize(identity);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(image.size()));
}
BENCHMARK(BM_inspectBIN)->Unit(benchmark::kMicrosecond);

void BM_firmwareCRC(benchmark::State& state) {
  // Leaves out the stored CRC, the same range that makeGatewayImage computes it over: 442364 of
  // 442368 bytes.
  const std::string_view body = std::string_view(gatewayImage()).substr(0, gatewayImageSize - 4);
  for (auto _ : state) {
    benchmark::DoNotOptimize(firmwareCRC(body));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_firmwareCRC)->Unit(benchmark::kMicrosecond);

// The table computation that firmwareCRC falls back to without carry-less multiplication.
void BM_firmwareCRCByTable(benchmark::State& state) {
  const std::string_view body = std::string_view(gatewayImage()).substr(0, gatewayImageSize - 4);
  for (auto _ : state) {
    benchmark::DoNotOptimize(firmwareCRCByTable(body));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_firmwareCRCByTable)->Unit(benchmark::kMicrosecond);

void BM_sha256Hex(benchmark::State& state) {
  const std::string& image = gatewayImage();
  for (auto _ : state) {
    auto digest = sha256Hex(image);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(image.size()));
}
BENCHMARK(BM_sha256Hex)->Unit(benchmark::kMicrosecond);

// Sensor entries: no PID or CRC, one model and hardware revision each.
release sensorEntry(std::size_t index) {
  release e;
  e.model = "Orvell-QS-" + std::to_string(100000 + index);
  e.hardwareRevision = std::string(1, 'A');  // not = "A": GCC 12 warns falsely (-Wrestrict)
  e.version = "1." + std::to_string(index % 10) + "." + std::to_string(index % 7);
  e.size = static_cast<std::int32_t>(1 + (index * 7919) % 16777216);
  e.sha256 = sha256Hex("sensor firmware " + std::to_string(index));
  e.file = e.sha256 + ".bin";
  return e;
}

struct LargeCatalog {
  std::string envelope;
  std::string publicKey;
  std::size_t entries = 0;
};

// The largest sensor catalog whose envelope signCatalog still accepts, found by bisection on
// the number of entries.
LargeCatalog makeLargeCatalog(TimePoint now) {
  const Ed25519KeyPair key = ed25519FromSeed(std::string(32, 'k'));
  signedCatalog c;
  c.schema = 2;
  c.family = std::string(familySensors);
  c.channel = "test";
  c.expiresAt = *parseRfc3339("2030-01-01T00:00:00Z");
  std::vector<release> all;
  // Replaces c.releases with the first n entries on each call, so n must not exceed all.size().
  const auto signFirst = [&](std::size_t n) {
    c.releases = std::vector<release>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
    return signCatalog(c, key.privateKey, now);
  };
  std::size_t fits = 0;     // a count that signs
  std::size_t tooMany = 1;  // a count that may not
  // Doubles the count until signing is refused, making entries only as they are needed. Any
  // refusal counts as too many, whatever its reason.
  for (;;) {
    while (all.size() < tooMany) all.push_back(sensorEntry(all.size()));
    if (!signFirst(tooMany)) break;
    fits = tooMany;
    tooMany *= 2;
  }
  // Keeps fits below tooMany, with tooMany refused, until they are neighbours. If 700 entries were
  // the most that sign, doubling would leave 512 and 1024, and the halving would end at 700 and
  // 701.
  while (tooMany - fits > 1) {
    const std::size_t mid = fits + (tooMany - fits) / 2;
    if (signFirst(mid)) {
      fits = mid;
    } else {
      tooMany = mid;
    }
  }
  // The last trial may have been a refused count, so the winning one is signed again to get its
  // envelope.
  auto envelope = signFirst(fits);
  if (!envelope) std::abort();
  return {*envelope, key.publicKey, fits};
}

void BM_verifyCatalog(benchmark::State& state) {
  const TimePoint now = at("2026-01-01T00:00:00Z");
  // Static because the library may call this function several times while it settles on an
  // iteration count, and the search signs many catalogs.
  static const LargeCatalog large = makeLargeCatalog(now);
  const auto check = verifyCatalog(large.envelope, large.publicKey, familySensors, "test", now);
  if (!check || !check->releases || check->releases->size() != large.entries) {
    state.SkipWithError("the benchmark catalog does not verify");
    return;
  }
  for (auto _ : state) {
    auto verified = verifyCatalog(large.envelope, large.publicKey, familySensors, "test", now);
    benchmark::DoNotOptimize(verified);
  }
  state.counters["envelope_bytes"] = static_cast<double>(large.envelope.size());
  state.counters["entries"] = static_cast<double>(large.entries);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(large.envelope.size()));
}
BENCHMARK(BM_verifyCatalog)->Unit(benchmark::kMillisecond);

// 100 images of PIDs 0800 to 0863 in a folder of their own, removed at the end.
class ImageFolder {
 public:
  ImageFolder() {
    path_ = std::filesystem::temp_directory_path() / ("kelvra-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path_);
    for (std::uint32_t i = 0; i < 100; ++i) {
      if (!writeNewFile(path_ / (std::to_string(i) + ".bin"), makeGatewayImage(0x0800 + i))) {
        std::abort();
      }
    }
  }
  ~ImageFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// What -index-bins does before it writes: every image read, inspected and hashed.
void BM_collectDeviceBINs(benchmark::State& state) {
  static const ImageFolder folder;
  const auto workers = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto collected = collectDeviceBINs(folder.path(), {}, workers);
    if (!collected) {
      state.SkipWithError("the benchmark folder does not collect");
      return;
    }
    benchmark::DoNotOptimize(collected);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 100 *
                          static_cast<std::int64_t>(gatewayImageSize));
}
BENCHMARK(BM_collectDeviceBINs)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
