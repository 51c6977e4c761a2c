#include "app/flash_command.h"

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <utility>

#include "app/defaults.h"
#include "app/session_hold.h"
#include "base/console.h"
#include "base/interrupt.h"
#include "base/json_write.h"
#include "device/diagnosis.h"
#include "workflow/flash.h"

namespace kelvra {

namespace {

constexpr std::string_view textSeveralDevices =
    "Найдено несколько приборов. Укажите один через -serial или все через -all:";
constexpr std::string_view textNoSuchSerial = "Не найден прибор с серийным номером ";
constexpr std::string_view textNothingNeeded = "Обновление не требуется ни одному прибору";
constexpr std::string_view textStoppedAtOnce =
    "Остановлено немедленно: UPDATE.BIN, который записывался, может остаться неполным\n";
constexpr std::string_view textOutputClosed =
    "Вывод команды закрыт: новые приборы не начаты, начатая запись UPDATE.BIN завершена";

bool nothingNeeded(Phase phase) { return phase == phaseCurrent || phase == phaseOlder; }

std::string_view stateText(std::string_view state) {
  if (state == stateUpdated) return "обновлён";
  if (state == stateNotNeeded) return "обновление не требуется";
  if (state == stateUnchanged) return "остановлен, на прибор ничего не записано";
  if (state == stateImageWritten) {
    return "остановлен после записи UPDATE.BIN целиком: прибор может установить его сам, "
           "проверьте UPDATE.TXT";
  }
  if (state == stateClockNotSet) return "прошивка установлена, дата и время не настроены";
  return "не обновлён";
}

// Text from outside (a device's UPDATE.TXT, its markers, a catalog) on a terminal line: a
// control character would be obeyed by the terminal (an escape sequence can retitle or clear it),
// so each one, C0, DEL or C1, is shown as U+FFFD instead.
std::string terminalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      out += "\uFFFD";
      continue;
    }
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        out += "\uFFFD";
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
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
  return terminalText(line);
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

std::string stationEventJSON(const device& dev, std::string_view event, std::string_view message) {
  JsonWriter json;
  json.beginObject();
  json.key("serial").value(dev.serial);
  json.key("pid").value(dev.pid);
  json.key("version").value(dev.version);
  json.key("event").value(event);
  if (!message.empty()) json.key("message").value(message);
  json.endObject();
  return json.text() + "\n";
}

FlashCommand::FlashCommand(catalogSource source, scanVolumes scan, const HttpClients& network,
                           FlashRequest request, FlashSettings settings)
    : source_(std::move(source)),
      scan_(std::move(scan)),
      network_(network),
      request_(std::move(request)),
      settings_(std::move(settings)),
      cache_(settings_.cache) {}

FlashCommand::~FlashCommand() {
  // The threads use the members; they go before anything else does.
  for (Course& c : courses_) c.thread = {};
}

void FlashCommand::interrupt() {
  {
    const std::lock_guard lock(mu_);
    interrupted_ = true;
  }
  stopping_.cancel();
  changed_.notify_all();
}

void FlashCommand::record(Course& c, const view& v) {
  if (settings_.onView) settings_.onView(c.dev, v);
  {
    const std::lock_guard lock(mu_);
    c.last = v;
    if (v.phase == phaseWriting) c.writeBegun = true;
    if (v.phase == phaseSyncing || v.phase == phaseWaiting) c.imageWritten = true;
    // The clock step follows only a confirmed update; a leftover UPDATE.BIN stops it just
    // before it would begin.
    if (v.phase == phaseClockSync ||
        (v.phase == phaseError && v.message == errBINStillPresent.text)) {
      c.firmwareConfirmed = true;
    }
    // A device's run ends with the check's last view, unless that offers the flash, or with
    // the flash's last one.
    const bool last = !v.busy && (c.flashStarted || v.phase != phaseReady);
    if (last) {
      c.ended = true;
      c.flashEnded = c.flashStarted;
      c.stopped = interrupted_;
    }
    events_.push_back({&c, EventKind::view, v, {}, last});
  }
  changed_.notify_all();
}

void FlashCommand::runDevice(Course& c) {
  UpdaterOptions options;
  options.flashDeadline = settings_.flashDeadline;
  options.flash = settings_.flash;
  options.selection = deviceIdentity(c.dev);
  options.published = [this, &c](const view& v) { record(c, v); };
  options.cache = &cache_;
  options.retrying = [this, &c](std::string_view note) {
    {
      const std::lock_guard lock(mu_);
      events_.push_back({&c, EventKind::retry, {}, std::string(note)});
    }
    changed_.notify_all();
  };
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
      c.flashStarted = start;
      c.stopped = !start;
    }
    if (start && workflow.startFlash(checked.revision)) {
      std::unique_lock lock(mu_);
      (void)stopping_.waitFor(changed_, lock, [&] { return c.flashEnded; });
    }
  }
  {
    const std::lock_guard lock(mu_);
    c.finished = true;
  }
  changed_.notify_all();
}

void FlashCommand::startLocked(device dev) {
  Course& c = courses_.emplace_back();
  c.index = courses_.size() - 1;
  c.dev = std::move(dev);
  c.thread = std::jthread([this, &c] { runDevice(c); });
}

void FlashCommand::watchOnce() {
  auto volumes = scan_();
  // A scan that fails (a drive list the system could not give) is simply looked at again.
  if (!volumes) return;
  const std::vector<device> found = findDevices(*volumes);
  std::unique_lock lock(mu_);
  if (interrupted_) return;
  const auto running = [&](const std::string& id) {
    for (const Course& c : courses_) {
      if (!c.finished && deviceIdentity(c.dev) == id) return true;
    }
    return false;
  };
  RosterChange change = roster_.update(found, running);
  for (device& d : change.left) {
    for (auto it = courses_.rbegin(); it != courses_.rend(); ++it) {
      if (deviceIdentity(it->dev) != deviceIdentity(d)) continue;
      events_.push_back({&*it, EventKind::disconnected, {}, {}});
      break;
    }
  }
  for (device& d : change.arrived) {
    startLocked(std::move(d));
    events_.push_back({&courses_.back(), EventKind::connected, {}, {}});
  }
}

std::string_view FlashCommand::stateOf(const Course& c) const {
  if (c.last.phase == phaseSuccess) return stateUpdated;
  if (nothingNeeded(c.last.phase)) return stateNotNeeded;
  if (c.firmwareConfirmed) return stateClockNotSet;
  // The states of a stop are for the runs it stopped; one that had ended keeps its own end.
  if (c.stopped) {
    if (c.imageWritten) return stateImageWritten;
    if (!c.writeBegun) return stateUnchanged;
  }
  return stateFailed;
}

int FlashCommand::exitStatus() const {
  for (const Course& c : courses_) {
    const std::string_view state = stateOf(c);
    if (state == stateUpdated || state == stateNotNeeded) continue;
    // The station ends by an interrupt: a device it stopped before writing did not fail.
    if (request_.watch && state == stateUnchanged) continue;
    return 1;
  }
  return 0;
}

std::string FlashCommand::totalsLine() const {
  std::size_t updated = 0;
  std::size_t unchanged = 0;
  std::size_t failed = 0;
  for (const Course& c : courses_) {
    if (!c.ended && !c.finished) continue;
    const std::string_view state = stateOf(c);
    if (state == stateUpdated || state == stateClockNotSet) {
      ++updated;
    } else if (state == stateNotNeeded) {
      ++unchanged;
    } else if (state != stateUnchanged) {
      ++failed;
    }
  }
  return stationTotals(updated, unchanged, failed);
}

std::string FlashCommand::summaryText() const {
  if (request_.watch) return (interrupted_ ? "Остановлено: " : "") + totalsLine();
  std::size_t updated = 0;
  std::size_t clockNotSet = 0;
  std::size_t notNeeded = 0;
  for (const Course& c : courses_) {
    const std::string_view state = stateOf(c);
    if (state == stateUpdated) ++updated;
    if (state == stateClockNotSet) ++clockNotSet;
    if (state == stateNotNeeded) ++notNeeded;
  }
  if (notNeeded == courses_.size()) return std::string(textNothingNeeded);
  // Firmware installed is a device updated, even when its clock could not be set.
  std::string text = (interrupted_ ? "Прервано. Обновлено приборов: " : "Обновлено приборов: ") +
                     std::to_string(updated + clockNotSet) + " из " +
                     std::to_string(courses_.size());
  if (clockNotSet > 0) {
    text += ", из них без настройки даты и времени: " + std::to_string(clockNotSet);
  }
  if (notNeeded > 0) text += ", не требуется: " + std::to_string(notNeeded);
  return text;
}

std::string FlashCommand::stateLines() const {
  std::string lines;
  for (const Course& c : courses_) {
    // The station's list is the day's: only the devices the stop cut short are told again.
    if (request_.watch && !c.stopped) continue;
    lines += terminalText(c.dev.serial + "  PID " + c.dev.pid + ": " +
                          std::string(stateText(stateOf(c)))) +
             "\n";
  }
  return lines;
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
  std::vector<device> devices;
  if (!request_.watch) {
    auto volumes = scan_();
    if (!volumes) return fail(volumes.error());
    devices = findDevices(*volumes);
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
  }

  // The terminal's lines: one per device (for the station from the first whose run has not
  // ended; those above it are final and stay where they were written), then the station's
  // totals.
  std::vector<std::string> lines;
  std::size_t settled = 0;
  std::size_t drawn = 0;
  // Once the output has failed nothing more is written to it, and the devices stop as after
  // an interrupt: no reader is left to learn how a flash that went on would end.
  Status written;
  const auto emit = [&](const auto& write) {
    if (!written) return;
    written = write();
    if (!written) interrupt();
  };
  // Under the lock.
  const auto redraw = [&] {
    std::vector<std::string> region(lines.begin() + static_cast<std::ptrdiff_t>(settled),
                                    lines.end());
    if (request_.watch) region.push_back(totalsLine());
    emit([&] { return output.redraw(region, drawn); });
    // A line is final once its run's last view is drawn, or its thread is done and nothing
    // of it waits to be drawn.
    const auto final = [&](const Course& c) {
      if (c.lineFinal) return true;
      if (!c.finished) return false;
      return std::none_of(events_.begin(), events_.end(),
                          [&](const Event& e) { return e.course == &c; });
    };
    // Only the station's list grows without end; -flash redraws all of its devices.
    while (request_.watch && settled < courses_.size() && final(courses_[settled])) ++settled;
    drawn = lines.size() - settled + (request_.watch ? 1 : 0);
  };
  {
    const std::lock_guard lock(mu_);
    for (device& d : devices) {
      lines.push_back(flashLine(d, view{}));
      startLocked(std::move(d));
    }
  }
  if (!output.json) {
    const std::lock_guard lock(mu_);
    redraw();
  }

  bool updating = false;
  const Context forever;
  auto nextScan = Context::Clock::now();
  std::unique_lock lock(mu_);
  for (;;) {
    const bool watching = request_.watch && !interrupted_;
    const auto ready = [&] {
      if (!events_.empty()) return true;
      if (request_.watch && !interrupted_) return false;
      for (const Course& c : courses_) {
        if (!c.finished) return false;
      }
      return true;
    };
    if (watching) {
      const Context tick(forever, nextScan);
      (void)tick.waitFor(changed_, lock, ready);
    } else {
      changed_.wait(lock, ready);
    }
    if (request_.watch && !interrupted_ && Context::Clock::now() >= nextScan) {
      lock.unlock();
      watchOnce();
      lock.lock();
      nextScan = Context::Clock::now() + settings_.scanPeriod;
    }
    // A station runs all day: the threads of devices done with are joined as they end.
    std::vector<std::jthread> ended;
    for (Course& c : courses_) {
      if (c.finished && c.thread.joinable()) ended.push_back(std::move(c.thread));
    }
    if (!ended.empty()) {
      lock.unlock();
      ended.clear();
      lock.lock();
    }
    if (events_.empty()) {
      if (ready()) break;
      continue;
    }
    std::vector<Event> taken = std::exchange(events_, {});
    // New courses have lines from here on; only this thread adds to `lines`.
    while (lines.size() < courses_.size())
      lines.push_back(flashLine(courses_[lines.size()].dev, {}));
    lock.unlock();
    bool changed = false;
    for (Event& e : taken) {
      Course& c = *e.course;  // dev, shown and note are this thread's alone
      std::string text;
      if (e.kind == EventKind::view) {
        c.note.clear();
        if (e.last) c.lineFinal = true;
        text = output.json ? flashEventJSON(c.dev, e.v) : flashLine(c.dev, e.v);
        if (text == c.shown) continue;  // progress within the same per cent
        c.shown = text;
      } else if (output.json) {
        const std::string_view kind = e.kind == EventKind::connected      ? "connected"
                                      : e.kind == EventKind::disconnected ? "disconnected"
                                                                          : "retry";
        text = stationEventJSON(c.dev, kind, e.note);
      } else if (e.kind == EventKind::retry) {
        c.note = e.note;
      }
      if (output.json) {
        if (!text.empty()) emit([&] { return output.write(text); });
        continue;
      }
      const std::size_t index = c.index;
      if (e.kind == EventKind::view || e.kind == EventKind::retry) {
        lines[index] = c.note.empty() ? c.shown : terminalText(c.shown + " \u2014 " + c.note);
        if (c.shown.empty()) lines[index] = flashLine(c.dev, {});
      }
      changed = true;
    }
    lock.lock();
    if (changed && !output.json) redraw();
    const bool underway = std::any_of(courses_.begin(), courses_.end(), [](const Course& c) {
      return !c.finished && updateUnderway(c.last);
    });
    if (underway != updating && settings_.updating) settings_.updating(underway);
    updating = underway;
  }
  lock.unlock();
  if (updating && settings_.updating) settings_.updating(false);
  for (Course& c : courses_) c.thread = {};

  std::string summary;
  int status = 0;
  {
    const std::lock_guard summing(mu_);            // an interrupt may still arrive
    if (!output.json && request_.watch) redraw();  // the totals with the last run's end
    status = exitStatus();
    if (output.json) {
      summary = summaryJSON();
    } else {
      if (interrupted_) summary += stateLines();
      summary += summaryText() + "\n";
    }
  }
  emit([&] { return output.write(summary); });
  if (!written) {
    // Said where it can still be read, with what each device was left as.
    const std::lock_guard summing(mu_);
    std::string states = stateLines();
    if (!states.empty()) states.pop_back();  // the caller ends the message
    return fail(withNote(wrap(std::string(textOutputClosed), written.error()), "\n" + states));
  }
  return status;
}

Result<std::vector<LabelledVolume>> labelledVolumes() {
  if (const scanVolumes test = testVolumes()) {
    auto volumes = test();
    if (!volumes) return fail(volumes.error());
    return asLabelled(*volumes);
  }
  return listLabelledVolumes();
}

int runFlashCommand(const catalogSource& source, const FlashRequest& request, bool json) {
  scanVolumes scan = testVolumes();
  if (!scan) scan = listVolumes;
  // Goes after the command: a log-off is refused until the command's last update has ended.
  SessionHold hold;
  FlashSettings settings;
  settings.updating = [&hold](bool running) { hold.updating(running); };
  const scanVolumes scanned = scan;
  FlashCommand command(source, std::move(scan), sharedHttpClients(), request, std::move(settings));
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
  std::string message = status.error().message();
  // "No device" is the most common question a technician meets: when the command found none,
  // or not the one asked for, or fewer than the volumes suggest, the volumes seen say why.
  // Where devices were found, the command's own volumes tell why others are missing; the wider
  // look at every drive is for when none was.
  const bool noneFound = is(status.error(), errNoDevice) || message.starts_with(textNoSuchSerial);
  if (noneFound) {
    if (auto volumes = labelledVolumes()) message += unpairedReasons(diagnoseVolumes(*volumes));
  } else if (!message.starts_with(textOutputClosed)) {
    if (auto volumes = scanned()) message += unpairedReasons(diagnoseVolumes(asLabelled(*volumes)));
  }
  writeStderr(message + "\n");
  return 1;
}

}  // namespace kelvra
