// Catalogs and images shared by the updaters of one command-line run (-flash -all, -watch):
// many devices of one PID ask for the same catalog and the same image within seconds, and the
// service counts and limits downloads. Each is fetched once by whoever asks first; the others
// wait for that fetch and take its result, success or failure. The checks that protect a flash
// are not the cache's: the image is still checked against the entry and the device before every
// write, and the firmware API client still refuses a catalog that changed during a download.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/http.h"
#include "firmware/catalog_source.h"
#include "firmware/release.h"
#include "firmware/signed_catalog.h"

namespace kelvra {

struct FirmwareCacheLimits {
  // A catalog is taken again after this long, so a station running all day sees a new
  // publication; within it every device of the run gets the same answer.
  Context::Clock::duration catalogLifetime = std::chrono::seconds(60);
  // Images held at once; one held by a running flash stays alive with it beyond this.
  std::size_t images = 3;
  // Tries in all of a fetch the service refuses as too many downloads (429), the waits between
  // them doubling from `backoff`.
  int attempts = 4;
  Context::Clock::duration backoff = std::chrono::seconds(1);
};

// Told before each wait after a refusal: the text for the device's line.
using RetryNote = std::function<void(std::string_view note)>;

// "Слишком много загрузок, попытка 2 из 4 через 1 с"
[[nodiscard]] std::string retryNoteText(int nextAttempt, int attempts,
                                        Context::Clock::duration wait);

class FirmwareCache {
 public:
  explicit FirmwareCache(FirmwareCacheLimits limits = {});
  FirmwareCache(const FirmwareCache&) = delete;
  FirmwareCache& operator=(const FirmwareCache&) = delete;

  // loadCatalog for a source already adapted to the device (sourceForDevice).
  [[nodiscard]] Result<catalog> catalogFor(const Context& context, const HttpClients& network,
                                           const catalogSource& source, const RetryNote& note);
  // loadBIN for the entry: the image's bytes, shared and immutable.
  [[nodiscard]] Result<std::shared_ptr<const std::string>> image(const Context& context,
                                                                 const HttpClients& network,
                                                                 const catalogSource& source,
                                                                 const release& entry,
                                                                 const RetryNote& note);

 private:
  template <typename T>
  struct Slot {
    bool loading = false;
    std::uint64_t generation = 0;  // loads ended
    Result<T> last = fail(errCancelled);
    bool held = false;  // `last` is a success kept for later askers
    Context::Clock::time_point loadedAt;
    std::uint64_t used = 0;
  };

  // The one fetch of `key`: a held result that `keep` still accepts, else the end of a fetch
  // under way, else a fetch of this caller's, retried after refusals.
  template <typename T, typename Keep, typename Load>
  Result<T> shared(const Context& context, std::map<std::string, Slot<T>>& slots,
                   const std::string& key, Keep keep, const RetryNote& note, Load load);
  void evictImagesLocked();

  const FirmwareCacheLimits limits_;
  std::mutex mu_;
  std::condition_variable_any changed_;
  std::uint64_t uses_ = 0;
  std::map<std::string, Slot<catalog>> catalogs_;
  std::map<std::string, Slot<std::shared_ptr<const std::string>>> images_;
};

}  // namespace kelvra
