#include "workflow/firmware_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "firmware/firmware_api.h"
#include "support/api_server.h"
#include "support/fixtures.h"
#include "workflow/decision.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;
using test::HasError;
using test::IsOk;

// The local firmware API service counts what reaches it; the cache is to cut that down to one
// fetch per catalog and per image.
class FirmwareCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto api = test::ApiServer::fromEnvironment();
    if (!api) GTEST_SKIP() << api.error().message();
    api_ = std::make_unique<test::ApiServer>(std::move(*api));
    ASSERT_THAT(api_->reset(), IsOk());
  }
  catalogSource source(const char* pid) const { return api_->source("gateways", pid); }
  release entry(const char* pid) {
    FirmwareCache fresh;
    auto loaded = fresh.catalogFor(root_, network_, source(pid), {});
    EXPECT_THAT(loaded, IsOk());
    const release* found = loaded ? catalogEntryFor(*loaded, pid) : nullptr;
    EXPECT_NE(found, nullptr);
    return found ? *found : release{};
  }
  std::size_t count(const std::string& operation) const {
    auto ops = api_->operations();
    EXPECT_THAT(ops, IsOk());
    return ops ? static_cast<std::size_t>(std::count(ops->begin(), ops->end(), operation)) : 0;
  }
  test::ApiServer& api() { return *api_; }

  std::unique_ptr<test::ApiServer> api_;
  const Context root_;
  const HttpClients network_ = sharedHttpClients();
};

TEST_F(FirmwareCacheTest, EightDevicesAskingAtOnceCostOneFetchOfEach) {
  const release wanted = entry("0801");
  ASSERT_THAT(api().reset(), IsOk());
  FirmwareCache cache;
  std::mutex mu;
  std::vector<std::string> images;
  std::vector<std::string> errors;
  {
    std::vector<std::jthread> devices;
    for (int i = 0; i < 8; ++i) {
      devices.emplace_back([&] {
        auto c = cache.catalogFor(root_, network_, source("0801"), {});
        auto bytes = cache.image(root_, network_, source("0801"), wanted, {});
        const std::lock_guard lock(mu);
        if (!c) errors.push_back(c.error().message());
        if (!bytes) errors.push_back(bytes.error().message());
        if (bytes) images.push_back(**bytes);
      });
    }
  }
  EXPECT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(images.size(), 8u);
  for (const std::string& image : images) EXPECT_EQ(sha256Hex(image), wanted.sha256);
  // One catalog check, and the image's own two around its ticket and download.
  EXPECT_EQ(count("check"), 3u);
  EXPECT_EQ(count("ticket"), 1u);
  EXPECT_EQ(count("download"), 1u);
}

// A refusal as too many downloads is tried again after the back-off; the note says which
// attempt comes and when, for the device's line.
TEST_F(FirmwareCacheTest, TooManyDownloadsIsTriedAgainAFewTimes) {
  struct Case {
    const char* name;
    int refusals;
    bool loaded;
    std::vector<std::string> notes;
  };
  const Case cases[] = {
      {"refused twice: the third attempt gets it",
       2,
       true,
       {"Слишком много загрузок, попытка 2 из 3 через 1 с",
        "Слишком много загрузок, попытка 3 из 3 через 1 с"}},
      // The service keeps refusing: no endless loop, and the refusal is what the check shows.
      {"refused every time: the refusal after the last attempt",
       5,
       false,
       {"Слишком много загрузок, попытка 2 из 3 через 1 с",
        "Слишком много загрузок, попытка 3 из 3 через 1 с"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_THAT(api().reset(), IsOk());
    ASSERT_THAT(
        api().order({.operation = "check", .fault = "status", .times = c.refusals, .status = 429}),
        IsOk());
    FirmwareCache cache({.attempts = 3, .backoff = 50ms});
    std::vector<std::string> notes;
    auto loaded = cache.catalogFor(root_, network_, source("0801"),
                                   [&](std::string_view note) { notes.emplace_back(note); });
    if (c.loaded) {
      EXPECT_THAT(loaded, IsOk());
    } else {
      EXPECT_THAT(loaded, HasError(errTooManyDownloads));
    }
    EXPECT_EQ(notes, c.notes);
    EXPECT_EQ(count("check"), 3u);
  }
}

// A failure is not kept: the next device asks again. (One waiting during the failed fetch takes
// its result; that is the test above with many threads.)
TEST_F(FirmwareCacheTest, AFailureIsNotHeldForTheNextDevice) {
  ASSERT_THAT(api().order({.operation = "check", .fault = "status", .times = 1, .status = 500}),
              IsOk());
  FirmwareCache cache;
  EXPECT_FALSE(cache.catalogFor(root_, network_, source("0801"), {}).has_value());
  EXPECT_THAT(cache.catalogFor(root_, network_, source("0801"), {}), IsOk());
  EXPECT_EQ(count("check"), 2u);
}

// What is held, and for how long: a catalog for its lifetime and per PID, images up to the
// bound, the least recently used going first.
TEST_F(FirmwareCacheTest, HoldsWithinItsBounds) {
  const release first = entry("0801");
  const release second = entry("0802");
  struct Case {
    const char* name;
    FirmwareCacheLimits limits;
    std::size_t checks;     // for three catalog loads of 0801 and one of 0802
    std::size_t downloads;  // for the images of 0801, 0802, 0801
  };
  const Case cases[] = {
      {"held: one fetch per PID and per image", {.images = 2}, 2 + 2 * 2, 2},
      // A catalog past its lifetime is fetched again, so a long station run sees a new one.
      {"catalog expired at once: every load fetches", {.catalogLifetime = 0s}, 4 + 2 * 2, 2},
      // The bound on memory: one image held, so the first is gone when it is asked again.
      {"one image held: the first is fetched again", {.images = 1}, 2 + 3 * 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_THAT(api().reset(), IsOk());
    FirmwareCache cache(c.limits);
    for (int i = 0; i < 3; ++i) {
      EXPECT_THAT(cache.catalogFor(root_, network_, source("0801"), {}), IsOk());
    }
    EXPECT_THAT(cache.catalogFor(root_, network_, source("0802"), {}), IsOk());
    for (const release* e : {&first, &second, &first}) {
      auto image = cache.image(root_, network_, source(e->pid.c_str()), *e, {});
      ASSERT_THAT(image, IsOk());
      EXPECT_EQ(sha256Hex(**image), e->sha256);
    }
    EXPECT_EQ(count("check"), c.checks);
    EXPECT_EQ(count("download"), c.downloads);
  }
}

// The API client's own refusal still holds with the cache: a catalog that changes while the
// image downloads is refused, and nothing of it is kept.
TEST_F(FirmwareCacheTest, ACatalogChangedDuringTheDownloadIsStillRefused) {
  const release wanted = entry("0801");
  ASSERT_THAT(api().reset(), IsOk());
  ASSERT_THAT(
      api().order(
          {.operation = "download", .fault = "switch-catalog", .catalogFile = "changed.json"}),
      IsOk());
  FirmwareCache cache;
  EXPECT_THAT(cache.image(root_, network_, source("0801"), wanted, {}),
              HasError(errCatalogChanged));
  EXPECT_EQ(count("download"), 1u);
}

}  // namespace
}  // namespace kelvra
