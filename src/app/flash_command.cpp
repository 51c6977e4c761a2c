#include "app/flash_command.h"

#include <cstdlib>
#include <thread>
#include <utility>

#include "base/console.h"
#include "base/interrupt.h"
#include "base/json_write.h"

namespace kelvra {

namespace {

constexpr std::string_view textSeveralDevices =
    "Найдено несколько приборов. Укажите один через -serial или все через -all:";
constexpr std::string_view textNoSuchSerial = "Не найден прибор с серийным номером ";
constexpr std::string_view textNothingNeeded = "Обновление не требуется ни одному прибору";
constexpr std::string_view textStoppedAtOnce =
    "Остановлено немедленно: UPDATE.BIN, который записывался, может остаться неполным\n";

bool nothingNeeded(Phase phase) { return phase == phaseCurrent || phase == phaseOlder; }

std::string_view stateText(std::string_view state) {
  if (state == stateUpdated) return "обновлён";
  if (state == stateNotNeeded) return "обновление не требуется";
  if (state == stateUnchanged) return "остановлен, на прибор ничего не записано";
  if (state == stateImageWritten) {
    return "остановлен после записи UPDATE.BIN целиком: прибор может установить его сам, "
           "проверьте UPDATE.TXT";
  }
  return "не обновлён";
}

}  // namespace

std::string flashLine(const device& dev, const view& v) {
  const desktopContent c = desktopView(v);
  // The version the device had when the command found it: after the update the view's device
  // shows the new one, and the line is to say what changed.
  std::string line = dev.serial + "  PID " + dev.pid + "  " + dev.version;
  if (v.target) line += " \u2192 " + v.target->version;
  line += "  " + c.status;
  if (c.progress.percent >= 0) line += " " + std::to_string(c.progress.percent) + "%";
  if (!v.busy && !v.message.empty()) line += ": " + v.message;
  return line;
}

std::string flashEventJSON(const device& dev, const view& v) {
  const desktopContent c = desktopView(v);
  JsonWriter json;
  json.beginObject();
  json.key("serial").value(dev.serial);
  json.key("pid").value(dev.pid);
  json.key("phase").value(phaseName(v.phase));
  json.key("step").value(std::int64_t{c.progress.step});
  json.key("percent");
  if (c.progress.percent >= 0) {
    json.value(std::int64_t{c.progress.percent});
  } else {
    json.null();
  }
  json.key("message").value(v.message);
  json.endObject();
  return json.text() + "\n";
}

FlashCommand::FlashCommand(catalogSource source, scanVolumes scan, const HttpClients& network,
                           FlashRequest request, FlashSettings settings)
    : source_(std::move(source)),
      scan_(std::move(scan)),
      network_(network),
      request_(std::move(request)),
      settings_(std::move(settings)) {}

FlashCommand::~FlashCommand() = default;

void FlashCommand::interrupt() {
  {
    const std::lock_guard lock(mu_);
    interrupted_ = true;
  }
  stopping_.cancel();
  changed_.notify_all();
}

void FlashCommand::record(std::size_t index, const view& v) {
  if (settings_.onView) settings_.onView(courses_[index].dev, v);
  {
    const std::lock_guard lock(mu_);
    Course& c = courses_[index];
    c.last = v;
    if (v.phase == phaseWriting) c.writeBegun = true;
    if (v.phase == phaseSyncing || v.phase == phaseWaiting) c.imageWritten = true;
    if (c.flashStarted && !v.busy) c.flashEnded = true;
    events_.push_back({index, v});
  }
  changed_.notify_all();
}

void FlashCommand::runDevice(std::size_t index) {
  UpdaterOptions options;
  options.flashDeadline = settings_.flashDeadline;
  options.flash = settings_.flash;
  options.selection = deviceIdentity(courses_[index].dev);
  options.published = [this, index](const view& v) { record(index, v); };
  {
    // The window's updater, pinned to this device. Leaving the scope cancels a flash still
    // running and waits for it, so its last view is recorded before the course is finished.
    updater workflow(source_, scan_, network_, std::move(options));
    const Context checking(stopping_.token());
    workflow.check(checking);
    const view checked = workflow.snapshot();
    bool start = false;
    if (checked.phase == phaseReady) {
      const std::lock_guard lock(mu_);
      start = !interrupted_;  // nothing new starts after an interrupt
      courses_[index].flashStarted = start;
    }
    if (start && workflow.startFlash(checked.revision)) {
      std::unique_lock lock(mu_);
      (void)stopping_.waitFor(changed_, lock, [&] { return courses_[index].flashEnded; });
    }
  }
  {
    const std::lock_guard lock(mu_);
    courses_[index].finished = true;
  }
  changed_.notify_all();
}

std::string_view FlashCommand::stateOf(const Course& c) const {
  if (c.last.phase == phaseSuccess) return stateUpdated;
  if (nothingNeeded(c.last.phase)) return stateNotNeeded;
  if (interrupted_) {
    if (c.imageWritten) return stateImageWritten;
    if (!c.flashStarted || (c.last.phase == phaseError && !c.writeBegun)) return stateUnchanged;
  }
  return stateFailed;
}

int FlashCommand::exitStatus() const {
  for (const Course& c : courses_) {
    const std::string_view state = stateOf(c);
    if (state != stateUpdated && state != stateNotNeeded) return 1;
  }
  return 0;
}

std::string FlashCommand::summaryText() const {
  std::size_t updated = 0;
  std::size_t notNeeded = 0;
  for (const Course& c : courses_) {
    const std::string_view state = stateOf(c);
    if (state == stateUpdated) ++updated;
    if (state == stateNotNeeded) ++notNeeded;
  }
  if (notNeeded == courses_.size()) return std::string(textNothingNeeded);
  std::string text = (interrupted_ ? "Прервано. Обновлено приборов: " : "Обновлено приборов: ") +
                     std::to_string(updated) + " из " + std::to_string(courses_.size());
  if (notNeeded > 0) text += ", не требуется: " + std::to_string(notNeeded);
  return text;
}

std::string FlashCommand::summaryJSON() const {
  JsonWriter json;
  json.beginObject();
  const std::string_view result = interrupted_        ? "interrupted"
                                  : exitStatus() != 0 ? "failed"
                                                      : [&] {
                                                          for (const Course& c : courses_) {
                                                            if (stateOf(c) == stateUpdated)
                                                              return "success";
                                                          }
                                                          return "not-needed";
                                                        }();
  json.key("summary").value(result);
  json.key("devices").beginArray();
  for (const Course& c : courses_) {
    json.beginObject();
    json.key("serial").value(c.dev.serial);
    json.key("pid").value(c.dev.pid);
    json.key("phase").value(phaseName(c.last.phase));
    json.key("state").value(stateOf(c));
    json.endObject();
  }
  json.endArray();
  json.key("message").value(summaryText());
  json.endObject();
  return json.text() + "\n";
}

Result<int> FlashCommand::run(FlashOutput& output) {
  auto volumes = scan_();
  if (!volumes) return fail(volumes.error());
  std::vector<device> devices = findGateways(*volumes);
  if (!request_.serial.empty()) {
    std::erase_if(devices, [&](const device& d) { return d.serial != request_.serial; });
    if (devices.empty()) return fail(Error(std::string(textNoSuchSerial) + request_.serial));
  }
  if (devices.empty()) return fail(errNoDevice);
  if (devices.size() > 1 && !request_.all) {
    std::string listing(textSeveralDevices);
    for (const device& d : devices) {
      listing += "\n  " + d.serial + "  PID " + d.pid + "  " + d.version;
    }
    return fail(Error(listing));
  }

  std::vector<std::string> lines;
  {
    const std::lock_guard lock(mu_);
    for (device& d : devices) {
      Course c;
      c.dev = std::move(d);
      lines.push_back(flashLine(c.dev, c.last));
      courses_.push_back(std::move(c));
    }
  }
  std::size_t drawn = 0;
  Status written;
  const auto keep = [&written](Status s) {
    if (written && !s) written = std::move(s);
  };
  if (!output.json) {
    keep(output.redraw(lines, drawn));
    drawn = lines.size();
  }

  std::vector<std::jthread> threads;
  threads.reserve(courses_.size());
  for (std::size_t i = 0; i < courses_.size(); ++i) {
    threads.emplace_back([this, i] { runDevice(i); });
  }
  std::unique_lock lock(mu_);
  for (;;) {
    changed_.wait(lock, [&] {
      if (!events_.empty()) return true;
      for (const Course& c : courses_) {
        if (!c.finished) return false;
      }
      return true;
    });
    if (events_.empty()) break;
    std::vector<Event> taken = std::exchange(events_, {});
    lock.unlock();
    bool changed = false;
    for (const Event& e : taken) {
      Course& c = courses_[e.index];  // dev and shown are this thread's alone
      std::string text = output.json ? flashEventJSON(c.dev, e.v) : flashLine(c.dev, e.v);
      if (text == c.shown) continue;  // progress within the same per cent
      c.shown = text;
      if (output.json) {
        keep(output.write(text));
      } else {
        lines[e.index] = std::move(text);
        changed = true;
      }
    }
    if (changed) keep(output.redraw(lines, drawn));
    lock.lock();
  }
  lock.unlock();
  threads.clear();

  std::string summary;
  int status = 0;
  {
    const std::lock_guard summing(mu_);  // an interrupt may still arrive
    status = exitStatus();
    if (output.json) {
      summary = summaryJSON();
    } else {
      if (interrupted_) {
        for (const Course& c : courses_) {
          summary += c.dev.serial + "  PID " + c.dev.pid + ": " +
                     std::string(stateText(stateOf(c))) + "\n";
        }
      }
      summary += summaryText() + "\n";
    }
  }
  keep(output.write(summary));
  if (!written) return fail(written.error());
  return status;
}

int runFlashCommand(const catalogSource& source, const FlashRequest& request, bool json) {
  FlashCommand command(source, listVolumes, sharedHttpClients(), request);
  FlashOutput output;
  output.json = json || !stdoutIsTerminal();
  output.write = writeStdout;
  output.redraw = redrawStdoutLines;
  Result<int> status = [&] {
    // Declared after the command and so gone before it: the handler never outlives it.
    const ConsoleInterrupts interrupts([&command](int count) {
      if (count == 1) {
        command.interrupt();
        return;
      }
      writeStderr(textStoppedAtOnce);
      std::_Exit(1);
    });
    return command.run(output);
  }();
  if (status) return *status;
  writeStderr(status.error().message() + "\n");
  return 1;
}

}  // namespace kelvra
