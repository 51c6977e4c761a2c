/*
 * Runs catalog checks and flashes in the background and publishes their course as views with
 * rising revisions. mu_ guards the current view, the device list, the selection and the task,
 * while scans, downloads and device writes run without it. The view's busy flag is the gate: a
 * start method tests and sets it under one lock, and the work ends with a view that is no longer
 * busy. watchUSB does its checks on its caller's thread, behind the same gate.
 */
#include "workflow/updater.h"

#include <utility>

#include "base/files.h"
#include "device/handoff.h"
#include "workflow/decision.h"

namespace kelvra {

namespace {

view finalView(Phase phase, std::string message, std::shared_ptr<const device> dev = nullptr,
               std::shared_ptr<const release> target = nullptr) {
  view v;
  v.phase = phase;
  v.message = std::move(message);
  v.dev = std::move(dev);
  v.target = std::move(target);
  return v;
}

}  // namespace

// The selection is read from options_ and not from the parameter, which has been moved from by
// then. This needs options_ to be initialised before selected_.
updater::updater(catalogSource catalog, scanVolumes scan, const HttpClients& network,
                 UpdaterOptions options)
    : catalog_(std::move(catalog)),
      scan_(std::move(scan)),
      network_(network),
      options_(std::move(options)),
      selected_(options_.selection) {}

updater::~updater() {
  std::jthread running;
  {
    const std::lock_guard lock(mu_);
    // Taken out under the lock but joined after it is released: the task needs mu_ to publish, so
    // joining while holding it could wait forever.
    running = std::move(task_);
  }
  // Leaving the scope asks the task to stop, which cancels its context, and joins it.
}

view updater::snapshot() const {
  const std::lock_guard lock(mu_);
  return view_;
}

void updater::publish(view v) {
  const std::lock_guard lock(mu_);
  publishLocked(std::move(v));
}

// The callback runs with mu_ held, which gives it the views in revision order. It must not wait
// for a thread that needs this lock.
void updater::publishLocked(view v) {
  v.revision = view_.revision + 1;
  view_ = std::move(v);
  if (options_.published) options_.published(view_);
}

void updater::setSearchingLocked() {
  view v;
  v.phase = phaseSearching;
  v.busy = true;
  publishLocked(std::move(v));
}

// Hands the old thread back instead of letting it be joined here. The caller keeps it in a
// variable declared outside the locked block, so the join happens once mu_ is free.
std::jthread updater::startCheckTaskLocked() {
  std::jthread previous = std::move(task_);
  task_ = std::jthread([this](std::stop_token stop) {
    const Context context(std::move(stop));
    check(context);
  });
  return previous;
}

bool updater::startCheck() {
  std::jthread previous;
  {
    const std::lock_guard lock(mu_);
    if (closing_ || view_.busy) return false;
    setSearchingLocked();
    previous = startCheckTaskLocked();
  }
  return true;
}

void updater::check(const Context& context) { checkCatalog(context, selectedDevice()); }

Result<device> updater::selectedDevice() {
  std::uint64_t scan = 0;
  {
    const std::lock_guard lock(mu_);
    scan = ++scansStarted_;
  }
  auto volumes = scan_();
  if (!volumes) return fail(volumes.error());
  std::vector<device> found = findDevices(*volumes);
  const std::lock_guard lock(mu_);
  // Scans run unlocked and may overlap. If scan 5 ends before scan 4, the list of 4 is older and
  // does not replace the stored one, though this call still looks for its device in what it found
  // itself.
  if (scan > devicesScan_) {
    devicesScan_ = scan;
    devices_ = found;
    // The first device is chosen only while nothing is selected. A selected device that is
    // unplugged stays selected, so the result is errNoDevice and not a silent switch to another
    // device.
    if (selected_.empty() && !devices_.empty()) selected_ = deviceIdentity(devices_.front());
  }
  for (device& d : found) {
    if (deviceIdentity(d) == selected_) return std::move(d);
  }
  return fail(errNoDevice);
}

void updater::checkCatalog(const Context& context, const Result<device>& selection) {
  if (!selection) {
    const Error& error = selection.error();
    publish(finalView(is(error, errNoDevice) ? phaseNoDevice : phaseError, error.message()));
    return;
  }
  const auto dev = std::make_shared<const device>(*selection);
  view checking;
  checking.phase = phaseChecking;
  checking.dev = dev;
  checking.busy = true;
  publish(std::move(checking));

  auto source = sourceForDevice(catalog_, dev->pid);
  Result<catalog> loaded =
      !source          ? Result<catalog>(fail(source.error()))
      : options_.cache ? options_.cache->catalogFor(context, network_, *source, options_.retrying)
                       : loadCatalog(context, network_, *source);
  if (!loaded) {
    // The cause is not shown: the user can do nothing with it but try again, except wait.
    std::string message = is(loaded.error(), errTooManyDownloads)
                              ? std::string(errTooManyDownloads.text)
                              : std::string(textCatalogUnreachable);
    publish(finalView(phaseCatalogError, std::move(message), dev));
    return;
  }
  UpdateDecision decision = decideUpdate(*dev, *loaded, [&] {
    // Only a lookup that finds the file counts.
    const auto leftover = binPresent(dev->setsRoot);
    return leftover && *leftover;
  });
  auto target =
      decision.target ? std::make_shared<const release>(std::move(*decision.target)) : nullptr;
  publish(finalView(decision.phase, std::move(decision.message), dev, std::move(target)));
}

void updater::watchUSB(const Context& context, Clock::duration period) {
  auto next = Clock::now() + period;
  for (;;) {
    if (!context.sleepFor(next - Clock::now())) return;
    watchOnce(context);
    const auto now = Clock::now();
    // Ticks follow the schedule, not the end of the last look, so short checks cause no drift.
    next += period;
    if (next < now) next = now;  // ticks missed during a check make one, not many
  }
}

void updater::watchOnce(const Context& context) {
  const view seen = snapshot();
  if (seen.busy) return;
  const Result<device> selection = selectedDevice();
  if (selection && seen.dev && *selection == *seen.dev) return;
  // checkCatalog publishes a scan error's message as the view's text, so an equal text means the
  // same failure is already shown and need not be published on each tick.
  if (!selection && !seen.dev && selection.error().message() == seen.message) return;
  {
    const std::lock_guard lock(mu_);
    // Someone published since the snapshot (a check the user started): theirs stands.
    if (closing_ || view_.revision != seen.revision) return;
    setSearchingLocked();
  }
  // Runs on the watching thread, not as task_. The busy view published just above keeps the start
  // methods out until this ends.
  checkCatalog(context, selection);
}

bool updater::nextDevice() {
  std::jthread previous;
  {
    const std::lock_guard lock(mu_);
    if (closing_ || view_.busy || devices_.empty()) return false;
    std::size_t next = 0;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      if (deviceIdentity(devices_[i]) == selected_) {
        // Wraps around: of 3 devices, index 2 is followed by 0. If the selected device is no
        // longer listed, the loop finds nothing and the first one is taken.
        next = (i + 1) % devices_.size();
        break;
      }
    }
    selected_ = deviceIdentity(devices_[next]);
    setSearchingLocked();
    previous = startCheckTaskLocked();
  }
  return true;
}

DeviceChoice updater::deviceChoice() const {
  const std::lock_guard lock(mu_);
  return deviceChoiceLocked();
}

DesktopState updater::desktopState() const {
  const std::lock_guard lock(mu_);
  // View and choice are read under one lock, so the pair belongs to the same moment.
  return {view_, deviceChoiceLocked()};
}

DeviceChoice updater::deviceChoiceLocked() const {
  std::size_t current = 0;
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    if (deviceIdentity(devices_[i]) == selected_) current = i + 1;
  }
  const std::size_t count = devices_.size();
  DeviceChoice choice;
  choice.text = "Прибор " + std::to_string(current) + " из " + std::to_string(count) + "  \u203A";
  // One device that is already selected leaves nothing to switch to. With one device listed but
  // another selected, `current` is 0 and the button stays enabled to pick it.
  choice.enabled = !view_.busy && (count >= 2 || (count >= 1 && current == 0));
  return choice;
}

bool updater::startFlash(std::uint64_t revision) {
  std::jthread previous;
  {
    const std::lock_guard lock(mu_);
    // The revision ties the flash to the view the caller acted on: if anything was published
    // since, the device or target may differ and the start is refused.
    if (closing_ || view_.busy || view_.phase != phaseReady || view_.revision != revision) {
      return false;
    }
    view verifying = view_;
    verifying.phase = phaseVerifying;
    verifying.message = textVerifying;
    verifying.busy = true;
    publishLocked(std::move(verifying));
    previous = std::move(task_);
    task_ = std::jthread([this, task = view_](std::stop_token stop) {
      const Context context(std::move(stop));
      flash(context, task);
    });
  }
  return true;
}

void updater::flash(const Context& context, view task) {
  std::string clockNote;
  FlashOutcome outcome;
  FileBuffer image;
  std::shared_ptr<const std::string> sharedImage;  // the cache's, alive while this flash runs
  auto source = sourceForDevice(catalog_, task.dev->pid);
  // The result only points into `image` or `sharedImage`, so both have to live in this scope until
  // flashDevice returns.
  Result<std::string_view> bytes = [&]() -> Result<std::string_view> {
    if (!source) return fail(source.error());
    if (!options_.cache) return loadBIN(context, network_, *source, *task.target, image);
    auto got = options_.cache->image(context, network_, *source, *task.target, options_.retrying);
    if (!got) return fail(got.error());
    sharedImage = *std::move(got);
    return std::string_view(*sharedImage);
  }();
  if (!bytes) {
    outcome.status = fail(wrap(std::string(textCatalogBINFailed), bytes.error()));
  } else {
    const FlashProgress progress = [&](Phase phase, std::int64_t written) {
      if (phase == phaseClockNtp) clockNote = "Дата и время синхронизированы с NTP.";
      if (phase == phaseClockPc) clockNote = "Дата и время установлены по часам ПК.";
      task.phase = phase;
      task.message = textKeepConnected;
      task.written = written;
      publish(task);
    };
    // The deadline starts once the image is at hand, so a slow download takes nothing from the
    // time the device has to answer.
    const Context deadline(context, Context::Clock::now() + options_.flashDeadline);
    outcome =
        flashDevice(deadline, scan_, *task.dev, *task.target, *bytes, progress, options_.flash);
  }
  if (outcome.found && !outcome.found->serial.empty()) {
    // The device as it answered replaces the one shown before, so watchOnce compares against the
    // new version and does not take it for a change that needs a check.
    task.dev = std::make_shared<const device>(*outcome.found);
  }
  task.busy = false;
  if (outcome.status) {
    task.phase = phaseSuccess;
    task.message = "Прибор подтвердил установку версии " + task.target->version;
    if (!clockNote.empty()) task.message += ". " + clockNote;
  } else {
    task.phase = phaseError;
    task.message = outcome.status.error().message();
  }
  publish(std::move(task));
}

// Closing is refused while work is under way. Once granted, the start methods and watchOnce begin
// nothing more, and a second call returns false.
bool updater::startClose() {
  const std::lock_guard lock(mu_);
  if (closing_ || view_.busy) return false;
  closing_ = true;
  return true;
}

}  // namespace kelvra
