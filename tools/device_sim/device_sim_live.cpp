#include "device_sim_live.h"

#include <cstdint>
#include <utility>

#include "base/files.h"
#include "base/read.h"
#include "device/identity.h"
#include "model/settings_text.h"

namespace kelvra::sim {

namespace {

using Clock = Context::Clock;

// What tells the device that a file is still being written: its length and time.
struct FileState {
  std::uint64_t size = 0;
  FileTime time;
  friend bool operator==(const FileState&, const FileState&) = default;
};

// Nothing when the file is not there.
Result<std::optional<FileState>> fileState(const std::filesystem::path& path) {
  auto time = modificationTime(path);
  if (!time) return fail(time.error());
  if (!*time) return std::nullopt;
  auto file = InputFile::open(path);
  if (!file) return fail(file.error());
  auto size = file->size();
  if (!size) return fail(size.error());
  return FileState{*size, **time};
}

// While the device reboots its volumes are out of sight; they come back on every way out, so
// a failed step or a stop never leaves a device that no scan can find.
class Away {
 public:
  explicit Away(const Device& device) : device_(device) { device_.setPresent(false); }
  ~Away() { device_.setPresent(true); }
  Away(const Away&) = delete;
  Away& operator=(const Away&) = delete;

 private:
  const Device& device_;
};

}  // namespace

std::string_view eventName(LiveEvent event) {
  switch (event) {
    case LiveEvent::sawImage:
      return "saw-image";
    case LiveEvent::ignoredImage:
      return "ignored-image";
    case LiveEvent::refusedImage:
      return "refused-image";
    case LiveEvent::tookImage:
      return "took-image";
    case LiveEvent::wentAway:
      return "went-away";
    case LiveEvent::installed:
      return "installed";
    case LiveEvent::moved:
      return "moved";
    case LiveEvent::cameBack:
      return "came-back";
    case LiveEvent::removedImage:
      return "removed-image";
    case LiveEvent::rewroteSettings:
      return "rewrote-settings";
    case LiveEvent::reported:
      return "reported";
    case LiveEvent::failed:
      return "failed";
    case LiveEvent::finished:
      return "finished";
  }
  return "unknown";
}

struct LiveDevice::Watch {
  // UPDATE.BIN as last seen, since when it has looked so, and whether it was answered.
  std::optional<FileState> image;
  Clock::time_point imageSince;
  bool answered = false;
  // SETTINGS.TXT after the report, while a rewrite waits for the program's change.
  bool settingsArmed = false;
  std::string settingsAtReport;
  std::optional<std::string> settingsSeen;
  Clock::time_point settingsSince;
  int settingsFailures = 0;
};

LiveDevice::LiveDevice(Device device, LiveOptions options, Observer observer)
    : device_(std::move(device)),
      options_(std::move(options)),
      observer_(std::move(observer)),
      thread_([this](const std::stop_token& stop) { run(stop); }) {}

// The thread is the last member, so it is asked to stop and joined before anything it uses goes.
LiveDevice::~LiveDevice() = default;

void LiveDevice::cue() {
  {
    std::lock_guard guard(lock_);
    ++cues_;
  }
  changed_.notify_all();
}

LiveHistory LiveDevice::history() const {
  std::lock_guard guard(lock_);
  return history_;
}

bool LiveDevice::waitUntil(const Context& context,
                           const std::function<bool(const LiveHistory&)>& ready) const {
  std::unique_lock lock(lock_);
  return context.waitFor(changed_, lock, [&] { return ready(history_); });
}

bool LiveDevice::waitFor(const Context& context, LiveEvent event, std::size_t count) const {
  return waitUntil(context, [&](const LiveHistory& history) {
    std::size_t seen = 0;
    for (const LiveRecord& r : history) seen += r.event == event ? 1 : 0;
    return seen >= count;
  });
}

void LiveDevice::record(LiveEvent event, std::string detail) {
  LiveRecord r{event, std::move(detail)};
  if (observer_) observer_(r);
  {
    std::lock_guard guard(lock_);
    history_.push_back(std::move(r));
  }
  changed_.notify_all();
}

void LiveDevice::run(const std::stop_token& stop) {
  const Context context(stop);
  Watch watch;
  do {
    if (watch.settingsArmed) pollSettings(context, watch);
    auto state = fileState(rootFile(device_.setsRoot(), "UPDATE.BIN"));
    if (!state || !*state) {
      // Only a file seen to be gone makes room for the next one; a failed look proves nothing.
      if (state) watch.answered = false;
      watch.image.reset();
      continue;
    }
    if (watch.answered) continue;
    const auto now = Clock::now();
    if (watch.image != **state) {
      watch.image = **state;
      watch.imageSince = now;
      continue;
    }
    if (now - watch.imageSince < options_.settle) continue;
    if (options_.waitForCue) {
      std::lock_guard guard(lock_);
      if (cues_ == 0) continue;
      --cues_;
    }
    watch.answered = true;
    answer(context, watch);
  } while (context.sleepFor(options_.pollPeriod));
}

void LiveDevice::answer(const Context& context, Watch& watch) {
  record(LiveEvent::sawImage);
  if (options_.ignoresImage) {
    record(LiveEvent::ignoredImage);
    record(LiveEvent::finished);
    return;
  }
  const auto steps = [&]() -> Status {
    const auto image = device_.checkUpdate();
    std::string result(resultSuccess);
    bool install = false;
    if (!image) {
      record(LiveEvent::refusedImage, image.error().message());
      result = brokenImageResult;
    } else {
      record(LiveEvent::tookImage,
             "PID " + image->pid + " version " + image->version + " CRC " + image->crc);
      if (!options_.refusal.empty()) result = options_.refusal;
      install = options_.refusal.empty() && !options_.keepsOldVersion;
    }
    // A text the encoding cannot hold is found before anything changes.
    if (auto bytes = reportBytes(resultLine(result), options_.format); !bytes) {
      return fail(bytes.error());
    }

    // An image that fails the checks is refused at once, without a reboot.
    const bool reboots = options_.reboot && image;
    std::optional<Away> away;
    if (reboots) {
      away.emplace(device_);
      record(LiveEvent::wentAway);
    }
    if (install) {
      const std::string crc = options_.shownCRC.empty() ? image->crc : options_.shownCRC;
      if (auto ok = device_.install(image->version, crc); !ok) return ok;
      record(LiveEvent::installed, "version " + image->version + " CRC " + crc);
    }
    if (reboots) {
      if (!context.sleepFor(options_.reboot->away)) return context.check();
      const Reboot& reboot = *options_.reboot;
      if (!reboot.setsRoot.empty() || !reboot.dataRoot.empty()) {
        if (auto ok = device_.moveTo(reboot.setsRoot, reboot.dataRoot); !ok) return ok;
        record(LiveEvent::moved, reboot.setsRoot + " " + reboot.dataRoot);
      }
      away.reset();
      record(LiveEvent::cameBack);
    }

    // UPDATE.BIN goes before the report: a program that sees the success report may rely on
    // the file being gone.
    if (!options_.keepsBIN) {
      if (auto ok = removeTree(rootFile(device_.setsRoot(), "UPDATE.BIN")); !ok) return ok;
      record(LiveEvent::removedImage);
    }
    const auto& rewrite = options_.rewritesSettings;
    if (rewrite && rewrite->when == SettingsRewrite::When::beforeReport) {
      if (auto ok = device_.setSettingsLine(rewrite->line); !ok) return ok;
      record(LiveEvent::rewroteSettings, rewrite->line);
    }
    if (auto ok = device_.writeReport(resultLine(result), options_.format); !ok) return ok;
    if (rewrite && rewrite->when == SettingsRewrite::When::afterNextChange) {
      auto bytes =
          readSmallFile(rootFile(device_.setsRoot(), "SETTINGS.TXT"), 16 * settingsFileLimit);
      if (!bytes) return fail(bytes.error());
      watch.settingsArmed = true;
      watch.settingsAtReport = std::move(*bytes);
      watch.settingsSeen.reset();
      watch.settingsFailures = 0;
    }
    record(LiveEvent::reported, result);
    return {};
  };
  if (auto done = steps(); !done) {
    watch.settingsArmed = false;
    record(LiveEvent::failed, done.error().message());
  }
  if (!watch.settingsArmed) record(LiveEvent::finished);
}

void LiveDevice::pollSettings(const Context& context, Watch& watch) {
  if (context.done()) return;
  // A read that fails, or catches the file half rewritten, is simply tried again later.
  auto bytes = readSmallFile(rootFile(device_.setsRoot(), "SETTINGS.TXT"), 16 * settingsFileLimit);
  if (!bytes) return;
  const auto now = Clock::now();
  if (*bytes == watch.settingsAtReport) {
    watch.settingsSeen.reset();
    return;
  }
  if (watch.settingsSeen != *bytes) {
    watch.settingsSeen = std::move(*bytes);
    watch.settingsSince = now;
    return;
  }
  if (now - watch.settingsSince < options_.settle) return;
  const std::string& line = options_.rewritesSettings->line;
  if (auto ok = device_.setSettingsLine(line); !ok) {
    // On Windows the program may still hold the file open (it allows reading only) while it
    // flushes; the device tries again after another settle time before it gives up.
    constexpr int attempts = 20;
    if (++watch.settingsFailures < attempts) {
      watch.settingsSince = now;
      return;
    }
    record(LiveEvent::failed, ok.error().message());
  } else {
    record(LiveEvent::rewroteSettings, line);
  }
  watch.settingsArmed = false;
  record(LiveEvent::finished);
}

}  // namespace kelvra::sim
