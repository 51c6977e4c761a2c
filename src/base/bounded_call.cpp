#include "base/bounded_call.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace kelvra {

namespace {

struct Call {
  std::jthread thread;
  bool finished = false;  // guarded by the registry's mutex
};

// Every running call, by key. Entries are removed, and their threads joined, outside the lock:
// a thread takes the lock once more to say it has finished.
class Registry {
 public:
  ~Registry() {
    std::map<std::string, std::shared_ptr<Call>> all;
    {
      std::lock_guard lock(mutex);
      all.swap(calls);
    }
    // Destroying the entries joins their threads: nothing outlives the process's orderly end.
  }

  std::mutex mutex;
  std::condition_variable_any changed;
  std::map<std::string, std::shared_ptr<Call>> calls;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

Status runBounded(const Context& context, const std::string& key, std::function<void()> work) {
  Registry& r = registry();
  std::shared_ptr<Call> earlier;  // joined when this function returns, outside the lock
  std::shared_ptr<Call> call = std::make_shared<Call>();
  std::unique_lock lock(r.mutex);
  const auto free = [&] {
    const auto it = r.calls.find(key);
    return it == r.calls.end() || it->second->finished;
  };
  if (!context.waitFor(r.changed, lock, free)) return fail(context.check().error());
  if (const auto it = r.calls.find(key); it != r.calls.end()) {
    earlier = std::move(it->second);
    r.calls.erase(it);
  }
  r.calls.emplace(key, call);
  call->thread = std::jthread([&r, raw = call.get(), work = std::move(work)] {
    work();
    {
      std::lock_guard done(r.mutex);
      raw->finished = true;
    }
    r.changed.notify_all();
  });
  if (!context.waitFor(r.changed, lock, [&] { return call->finished; })) {
    // Left in the registry: the next call for this key, or the end of the process, joins it.
    return fail(context.check().error());
  }
  if (const auto it = r.calls.find(key); it != r.calls.end() && it->second == call) {
    r.calls.erase(it);
  }
  lock.unlock();
  return {};
}

}  // namespace kelvra
