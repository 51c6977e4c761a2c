#include "app/flash_command.h"

#include <cstdlib>
#include <thread>
#include <utility>

#include "app/defaults.h"
#include "base/console.h"
#include "base/interrupt.h"
#include "base/json_write.h"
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
    // The clock step follows only a confirmed update; a leftover UPDATE.BIN stops it just
    // before it would begin.
    if (v.phase == phaseClockSync ||
        (v.phase == phaseError && v.message == errBINStillPresent.text)) {
      c.firmwareConfirmed = true;
    }
    // A device's run ends with the check's last view, unless that offers the flash, or with
    // the flash's last one.
    if (!v.busy && (c.flashStarted || v.phase != phaseReady)) {
      c.flashEnded = c.flashStarted;
      c.stopped = interrupted_;
    }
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
      courses_[index].stopped = !start;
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
    if (state != stateUpdated && state != stateNotNeeded) return 1;
  }
  return 0;
}

std::string FlashCommand::summaryText() const {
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
  auto volumes = scan_();
  if (!volumes) return fail(volumes.error());
  std::vector<device> devices = findDevices(*volumes);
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
  // Once the output has failed nothing more is written to it, and the devices stop as after
  // an interrupt: no reader is left to learn how a flash that went on would end.
  Status written;
  const auto emit = [&](const auto& write) {
    if (!written) return;
    written = write();
    if (!written) interrupt();
  };
  if (!output.json) {
    emit([&] { return output.redraw(lines, drawn); });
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
        emit([&] { return output.write(text); });
      } else {
        lines[e.index] = std::move(text);
        changed = true;
      }
    }
    if (changed) emit([&] { return output.redraw(lines, drawn); });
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
      if (interrupted_) summary += stateLines();
      summary += summaryText() + "\n";
    }
  }
  emit([&] { return output.write(summary); });
  if (!written) {
    // Said where it can still be read, with what each device was left as.
    const std::lock_guard summing(mu_);
    std::string states = stateLines();
    states.pop_back();  // the caller ends the message
    return fail(withNote(wrap(std::string(textOutputClosed), written.error()), "\n" + states));
  }
  return status;
}

int runFlashCommand(const catalogSource& source, const FlashRequest& request, bool json) {
  scanVolumes scan = testVolumes();
  if (!scan) scan = listVolumes;
  FlashCommand command(source, std::move(scan), sharedHttpClients(), request);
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
