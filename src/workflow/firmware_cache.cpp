/*
 * Gives many threads the same catalog or image for the price of one fetch. Both lookups go through
 * shared, which under the mutex either returns a slot's held result, waits for the load in
 * progress, or claims the slot and fetches with the lock released. The end of a load raises the
 * slot's generation and wakes the waiters, who recognise their result by that number. Catalogs
 * expire by age, while images are bounded in number.
 */
#include "workflow/firmware_cache.h"

#include <utility>
#include <variant>

#include "base/crypto.h"
#include "base/files.h"

namespace kelvra {

namespace {

// What makes two sources the same catalog: every field that reaches the request or its check.
std::string sourceKey(const catalogSource& source) {
  // The leading word keeps the kinds of source apart. A field added to a source that changes what
  // is fetched has to join its key, or two different catalogs would share a slot.
  if (const auto* local = std::get_if<LocalCatalogFile>(&source)) return "file\n" + local->path;
  if (const auto* https = std::get_if<SignedCatalogAddress>(&source)) {
    return "https\n" + https->address + "\n" + https->family + "\n" + https->channel + "\n" +
           https->publicKey + "\n" + https->username + "\n" + https->password;
  }
  if (const auto* kit = std::get_if<KitFolder>(&source)) {
    std::string key = "kit\n" + kit->family + "\n" + kit->channel + "\n" + kit->publicKey;
    for (const auto& [family, path] : kit->catalogs) key += "\n" + family + "=" + path;
    return key;
  }
  const auto& api = std::get<FirmwareApiService>(source);
  return "api\n" + api.baseAddress + "\n" + api.channel + "\n" + api.publicKey + "\n" + api.family +
         "\n" + api.pid + "\n" + api.username + "\n" + api.password;
}

}  // namespace

std::string retryNoteText(int nextAttempt, int attempts, Context::Clock::duration wait) {
  // Rounded up, so the text does not announce a shorter wait than the real one: 1500 ms reads as 2
  // s.
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
  return "Слишком много загрузок, попытка " + std::to_string(nextAttempt) + " из " +
         std::to_string(attempts) + " через " + std::to_string(seconds) + " с";
}

FirmwareCache::FirmwareCache(FirmwareCacheLimits limits) : limits_(limits) {}

// Works in three stages: claim or wait under the lock, load and retry without it, then store the
// result under the lock again. Whoever sets `loading` has to reach the last stage, since that is
// where the flag is cleared and the waiters are released.
template <typename T, typename Keep, typename Load>
Result<T> FirmwareCache::shared(const Context& context, std::map<std::string, Slot<T>>& slots,
                                const std::string& key, Keep keep, const RetryNote& note,
                                Load load) {
  {
    std::unique_lock lock(mu_);
    for (;;) {
      Slot<T>& slot = slots[key];
      slot.used = ++uses_;
      if (slot.held && keep(slot)) return slot.last;
      if (!slot.loading) {
        slot.loading = true;
        break;
      }
      // Another device's fetch is under way: its result is this one's too, failure included,
      // so a refusing service is not asked once more per waiting device. The slot is looked up
      // again after the wait, as an eviction may have dropped it meanwhile.
      const std::uint64_t seen = slot.generation;
      const auto ended = [&] {
        const auto it = slots.find(key);
        return it == slots.end() || it->second.generation != seen;
      };
      if (!context.waitFor(changed_, lock, ended)) return fail(context.check().error());
      const auto it = slots.find(key);
      // Only the load that was waited for is taken. If the generation was 4, then 5 is that load's
      // result. At 6 another load has ended since, and after an eviction there is no slot, so both
      // cases go round again and are judged by `keep`.
      if (it != slots.end() && it->second.generation == seen + 1) return it->second.last;
    }
  }
  Result<T> loaded = fail(errCancelled);
  auto wait = limits_.backoff;
  for (int attempt = 1;; ++attempt) {
    loaded = load();
    if (loaded || !is(loaded.error(), errTooManyDownloads) || attempt >= limits_.attempts) break;
    if (note) note(retryNoteText(attempt + 1, limits_.attempts, wait));
    // A stop during the wait leaves the last refusal as the result, which is still stored below so
    // that the waiters wake.
    if (!context.sleepFor(wait)) break;
    // With the default limits of 4 attempts and 1 s, the waits are 1, 2 and 4 s.
    wait *= 2;
  }
  {
    const std::lock_guard lock(mu_);
    Slot<T>& slot = slots[key];
    slot.loading = false;
    ++slot.generation;
    // A failure reaches those already waiting through `last`, but is not held, so the next asker
    // starts a new load.
    slot.held = loaded.has_value();
    slot.loadedAt = Context::Clock::now();
    slot.last = loaded;
    if constexpr (std::is_same_v<T, std::shared_ptr<const std::string>>) evictImagesLocked();
  }
  // One condition variable serves every key, so all waiters wake and each checks its own slot.
  changed_.notify_all();
  return loaded;
}

Result<catalog> FirmwareCache::catalogFor(const Context& context, const HttpClients& network,
                                          const catalogSource& source, const RetryNote& note) {
  const auto keep = [this](const Slot<catalog>& slot) {
    return Context::Clock::now() - slot.loadedAt < limits_.catalogLifetime;
  };
  return shared(context, catalogs_, sourceKey(source), keep, note,
                [&] { return loadCatalog(context, network, source); });
}

Result<std::shared_ptr<const std::string>> FirmwareCache::image(const Context& context,
                                                                const HttpClients& network,
                                                                const catalogSource& source,
                                                                const release& entry,
                                                                const RetryNote& note) {
  // An image does not go stale by age: its key is the entry's hash and size, so another image has
  // another key.
  const auto keep = [](const Slot<std::shared_ptr<const std::string>>&) { return true; };
  using Image = std::shared_ptr<const std::string>;
  auto got = shared(context, images_, entry.sha256 + "/" + std::to_string(entry.size), keep, note,
                    [&]() -> Result<Image> {
                      FileBuffer buffer;
                      auto bytes = loadBIN(context, network, source, entry, buffer);
                      if (!bytes) return fail(bytes.error());
                      return std::make_shared<const std::string>(*bytes);
                    });
  if (!got) return got;
  // Bytes that are not the entry's image are not kept for others: the flash refuses them with
  // its own message, and the next device fetches again.
  if (sha256Hex(**got) != entry.sha256) {
    const std::lock_guard lock(mu_);
    auto found = images_.find(entry.sha256 + "/" + std::to_string(entry.size));
    if (found != images_.end() && !found->second.loading) images_.erase(found);
  }
  return got;
}

// Drops the least recently asked for images until the limit holds. With a limit of 3 and held
// slots last used at 5, 7, 8 and 9, the one at 5 goes. Slots that are loading are passed over
// because their loader and waiters still need them.
void FirmwareCache::evictImagesLocked() {
  std::size_t held = 0;
  for (const auto& [key, slot] : images_) held += slot.held ? 1 : 0;
  while (held > limits_.images) {
    auto oldest = images_.end();
    for (auto it = images_.begin(); it != images_.end(); ++it) {
      if (!it->second.held || it->second.loading) continue;
      if (oldest == images_.end() || it->second.used < oldest->second.used) oldest = it;
    }
    if (oldest == images_.end()) return;
    images_.erase(oldest);
    --held;
  }
}

}  // namespace kelvra
