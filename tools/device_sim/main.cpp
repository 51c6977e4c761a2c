// kelvra-device-sim: a simulated device in DIR/sets (settings volume) and DIR/data (data
// volume), for the Wine drive harness, the integration tests and the demo.
//
//   layout DIR --family gateway|arc --pid PID --serial SERIAL --version VERSION [--crc CRC]
//          [--settings-line KEY=VALUE]... [--lf] [--bom]
//   apply-update DIR [--result TEXT] [--encoding utf8|utf8-bom|cp1251] [--crlf] [--keep-version]
//   report DIR RESULT [--encoding utf8|utf8-bom|cp1251] [--crlf]
//   move DIR NEWDIR
//   live DIR [--poll-ms N] [--settle-ms N] [--reboot-ms N] [--come-back-in NEWDIR]
//        [--encoding utf8|utf8-bom|cp1251] [--crlf] [--ignore] [--refuse TEXT] [--show-crc CRC]
//        [--keep-version] [--keep-bin] [--set-line KEY=VALUE [--after-change]] [--once]
//
// `live` plays the device until SIGTERM or SIGINT (or, with --once, until it has answered one
// UPDATE.BIN): it prints "watching <settings folder>" once it is ready, then one line per event,
// the event's name and its detail ("took-image PID 0801 version 1.24 CRC ...").
//
// Exit status 0 on success, 1 with a message on standard error on failure, 2 on usage errors.
// Built for Linux only, so the stop signals are waited for with sigwait as the servers do.
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/files.h"
#include "device_sim.h"
#include "device_sim_live.h"

namespace {

using namespace kelvra;

// Each command runs the same path: main hands it the arguments after the command name, parse sorts
// them, the command checks their number and values, fills an options struct and makes its call on
// a simulated device, and usage or failed turns a problem into the exit status. Arguments are
// checked before the device is touched, so a usage error changes no folder. Nothing passes from
// one run to the next except the two folders on disk, so the other commands rely on an earlier
// layout. Only live starts threads: one plays the device and one waits for the stop signals, while
// the main thread waits for the end.
constexpr const char* usageText =
    "usage: kelvra-device-sim layout DIR --family gateway|arc --pid PID --serial SERIAL\n"
    "                         --version VERSION [--crc CRC] [--settings-line KEY=VALUE]...\n"
    "                         [--lf] [--bom]\n"
    "       kelvra-device-sim apply-update DIR [--result TEXT]\n"
    "                         [--encoding utf8|utf8-bom|cp1251] [--crlf] [--keep-version]\n"
    "       kelvra-device-sim report DIR RESULT [--encoding utf8|utf8-bom|cp1251] [--crlf]\n"
    "       kelvra-device-sim move DIR NEWDIR\n"
    "       kelvra-device-sim live DIR [--poll-ms N] [--settle-ms N] [--reboot-ms N]\n"
    "                         [--come-back-in NEWDIR] [--encoding utf8|utf8-bom|cp1251] [--crlf]\n"
    "                         [--ignore] [--refuse TEXT] [--show-crc CRC] [--keep-version]\n"
    "                         [--keep-bin] [--set-line KEY=VALUE [--after-change]] [--once]\n";

// Returns the exit status, so a command can write "return usage(...)". The text goes to standard
// error, which keeps standard output for the image identity and the event lines that scripts read.
int usage(const std::string& problem) {
  std::fprintf(stderr, "kelvra-device-sim: %s\n%s", problem.c_str(), usageText);
  return 2;
}

int failed(const Error& error) {
  std::fprintf(stderr, "kelvra-device-sim: %s\n", error.message().c_str());
  return 1;
}

// Positional arguments, options with a value (repeatable) and flags, checked against what
// the command accepts.
struct Arguments {
  std::vector<std::string> positional;
  // Keyed by the option name with its dashes. An entry is created only together with its first
  // value, so a list found here is never empty and back() is valid on it.
  std::map<std::string, std::vector<std::string>> values;
  std::map<std::string, bool> flags;
  // Empty when parsing succeeded. Otherwise parse stopped at the bad argument and the other
  // members are incomplete, so every command looks at this first.
  std::string problem;

  // The last value wins: "--crc A --crc B" gives B. An option meant to be repeated has to be read
  // from values directly, as layout does for --settings-line.
  [[nodiscard]] std::optional<std::string> value(const std::string& name) const {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second.back();
  }
  // Presence is enough, because parse only ever stores true.
  [[nodiscard]] bool flag(const std::string& name) const { return flags.contains(name); }
};

// Only a leading "--" makes an option, so "-x" and an empty string are positional. Names must
// match whole: "--pid=0801" is an unknown option, the value has to be the next argument.
Arguments parse(const std::vector<std::string>& args, const std::vector<std::string>& valueOptions,
                const std::vector<std::string>& flagOptions) {
  Arguments out;
  const auto known = [](const std::vector<std::string>& list, const std::string& name) {
    for (const std::string& item : list) {
      if (item == name) return true;
    }
    return false;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!arg.starts_with("--")) {
      out.positional.push_back(arg);
    } else if (known(valueOptions, arg)) {
      if (i + 1 == args.size()) {
        out.problem = arg + " needs a value";
        return out;
      }
      // The next argument is taken whatever it looks like, so "--pid --lf" sets the PID to "--lf"
      // and no flag. Advancing i here keeps the loop from reading the value again as an argument
      // of its own.
      out.values[arg].push_back(args[++i]);
    } else if (known(flagOptions, arg)) {
      out.flags[arg] = true;
    } else {
      out.problem = "unknown option " + arg;
      return out;
    }
  }
  return out;
}

std::optional<sim::ReportFormat> reportFormat(const Arguments& a) {
  sim::ReportFormat format;
  // Overrides the struct's default of true: on the command line a report has LF line ends unless
  // --crlf is given.
  format.crlf = a.flag("--crlf");
  const std::string encoding = a.value("--encoding").value_or("utf8");
  if (encoding == "utf8") {
    format.encoding = sim::ReportEncoding::utf8;
  } else if (encoding == "utf8-bom") {
    format.encoding = sim::ReportEncoding::utf8Bom;
  } else if (encoding == "cp1251") {
    format.encoding = sim::ReportEncoding::cp1251;
  } else {
    return std::nullopt;
  }
  return format;
}

std::string folder(const std::string& dir, const char* name) {
  return pathToUtf8(pathFromUtf8(dir) / name);
}

// The family only decides the labels a scanner shows; these commands show none.
sim::Device existing(const std::string& dir) {
  return sim::Device::attach(sim::Family::gateway, folder(dir, "sets"), folder(dir, "data"));
}

int layout(const std::vector<std::string>& args) {
  const Arguments a =
      parse(args, {"--family", "--pid", "--serial", "--version", "--crc", "--settings-line"},
            {"--lf", "--bom"});
  if (!a.problem.empty()) return usage(a.problem);
  if (a.positional.size() != 1) return usage("layout takes one folder");
  sim::DeviceSetup setup;
  // A missing --family becomes an empty string and ends in the same usage error as a wrong one,
  // which makes the option required.
  const std::string family = a.value("--family").value_or("");
  if (family == "gateway") {
    setup.family = sim::Family::gateway;
  } else if (family == "arc") {
    setup.family = sim::Family::arc;
  } else {
    return usage("--family must be gateway or arc");
  }
  // Guards the dereferences below. Only presence is tested: an empty value such as --pid "" passes
  // and is written as given.
  for (const char* required : {"--pid", "--serial", "--version"}) {
    if (!a.value(required)) return usage(std::string("layout needs ") + required);
  }
  setup.pid = *a.value("--pid");
  setup.serial = *a.value("--serial");
  setup.version = *a.value("--version");
  setup.crc = a.value("--crc").value_or("");
  if (const auto it = a.values.find("--settings-line"); it != a.values.end()) {
    setup.settingsLines = it->second;
  }
  // The opposite default to reports: SETTINGS.TXT gets CR LF unless --lf is given.
  setup.settingsStyle.crlf = !a.flag("--lf");
  setup.settingsStyle.bom = a.flag("--bom");
  const std::string& dir = a.positional[0];
  auto made = sim::Device::layout(setup, folder(dir, "sets"), folder(dir, "data"));
  if (!made) return failed(made.error());
  return 0;
}

int applyUpdate(const std::vector<std::string>& args) {
  const Arguments a = parse(args, {"--result", "--encoding"}, {"--crlf", "--keep-version"});
  if (!a.problem.empty()) return usage(a.problem);
  if (a.positional.size() != 1) return usage("apply-update takes one folder");
  const auto format = reportFormat(a);
  if (!format) return usage("--encoding must be utf8, utf8-bom or cp1251");
  sim::UpdateOptions options;
  options.result = a.value("--result").value_or(std::string(sim::resultSuccess));
  options.format = *format;
  options.keepVersion = a.flag("--keep-version");
  auto image = existing(a.positional[0]).applyUpdate(options);
  if (!image) return failed(image.error());
  // This is the identity of the image taken, so with --keep-version it differs from the version
  // the device goes on showing.
  std::printf("PID %s version %s CRC %s\n", image->pid.c_str(), image->version.c_str(),
              image->crc.c_str());
  return 0;
}

int report(const std::vector<std::string>& args) {
  const Arguments a = parse(args, {"--encoding"}, {"--crlf"});
  if (!a.problem.empty()) return usage(a.problem);
  if (a.positional.size() != 2) return usage("report takes a folder and a result");
  const auto format = reportFormat(a);
  if (!format) return usage("--encoding must be utf8, utf8-bom or cp1251");
  // No UPDATE.BIN is needed. A result that starts with "--" cannot be given here, since parse
  // takes it for an option.
  auto written = existing(a.positional[0]).writeReport(sim::resultLine(a.positional[1]), *format);
  if (!written) return failed(written.error());
  return 0;
}

int move(const std::vector<std::string>& args) {
  const Arguments a = parse(args, {}, {});
  if (!a.problem.empty()) return usage(a.problem);
  if (a.positional.size() != 2) return usage("move takes a folder and a new folder");
  const std::string& to = a.positional[1];
  auto moved = existing(a.positional[0]).moveTo(folder(to, "sets"), folder(to, "data"));
  if (!moved) return failed(moved.error());
  return 0;
}

// Accepts only plain digits up to 3600000, one hour. "50ms" stops before the "m" and fails the end
// check; an empty text, "-5", "+5" and a number too big for unsigned are refused by from_chars.
std::optional<std::chrono::milliseconds> milliseconds(const std::string& text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 3'600'000) {
    return std::nullopt;
  }
  return std::chrono::milliseconds(value);
}

int live(const std::vector<std::string>& args) {
  const Arguments a =
      parse(args,
            {"--poll-ms", "--settle-ms", "--reboot-ms", "--come-back-in", "--encoding", "--refuse",
             "--show-crc", "--set-line"},
            {"--crlf", "--ignore", "--keep-version", "--keep-bin", "--after-change", "--once"});
  if (!a.problem.empty()) return usage(a.problem);
  if (a.positional.size() != 1) return usage("live takes one folder");
  const auto format = reportFormat(a);
  if (!format) return usage("--encoding must be utf8, utf8-bom or cp1251");
  sim::LiveOptions options;
  options.format = *format;
  // Pointers into options, so a period that is not given keeps the default set in LiveOptions.
  const std::pair<const char*, std::chrono::milliseconds*> periods[] = {
      {"--poll-ms", &options.pollPeriod}, {"--settle-ms", &options.settle}};
  for (const auto& [name, period] : periods) {
    if (const auto text = a.value(name)) {
      const auto value = milliseconds(*text);
      if (!value) return usage(std::string(name) + " takes milliseconds");
      *period = *value;
    }
  }
  // A zero period would leave the device's loop polling without a pause. A zero settle time is
  // allowed: the image is then answered at the second look that finds it unchanged.
  if (options.pollPeriod.count() == 0) return usage("--poll-ms must be above 0");
  // Either option alone turns the reboot on. With only --come-back-in the volumes stay away for
  // Reboot's default of 50 ms.
  if (a.value("--reboot-ms") || a.value("--come-back-in")) {
    sim::Reboot reboot;
    if (const auto text = a.value("--reboot-ms")) {
      const auto value = milliseconds(*text);
      if (!value) return usage("--reboot-ms takes milliseconds");
      reboot.away = *value;
    }
    if (const auto to = a.value("--come-back-in")) {
      // Both roots are set together, because a move is made when either is filled and it uses
      // both.
      reboot.setsRoot = folder(*to, "sets");
      reboot.dataRoot = folder(*to, "data");
    }
    options.reboot = reboot;
  }
  options.ignoresImage = a.flag("--ignore");
  options.refusal = a.value("--refuse").value_or("");
  options.shownCRC = a.value("--show-crc").value_or("");
  options.keepsOldVersion = a.flag("--keep-version");
  options.keepsBIN = a.flag("--keep-bin");
  if (const auto line = a.value("--set-line")) {
    options.rewritesSettings = sim::SettingsRewrite{
        *line, a.flag("--after-change") ? sim::SettingsRewrite::When::afterNextChange
                                        : sim::SettingsRewrite::When::beforeReport};
  } else if (a.flag("--after-change")) {
    return usage("--after-change needs --set-line");
  }
  const bool once = a.flag("--once");

  // Blocked before any thread starts, so that only the waiter below takes them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  Context stopped;
  // The thread ends only when sigwait returns; the stop request made by the jthread destructor
  // does not wake it. Any return added below must therefore first make sure a stop signal arrives,
  // or the join hangs.
  std::jthread waiter([&] {
    int received = 0;
    sigwait(&stopSignals, &received);
    stopped.cancel();
  });

  const sim::Device device = existing(a.positional[0]);
  std::printf("watching %s\n", device.setsRoot().c_str());
  // Standard output to a pipe is buffered, so without the flush a script waiting for this line
  // would not see it.
  std::fflush(stdout);
  bool answerFailed = false;
  {
    // The observer runs on the device's thread before the event enters the history, so the
    // "finished" line is already printed when the wait below sees that event. Leaving the block
    // joins the thread, so no event line follows it.
    const sim::LiveDevice playing(device, options, [](const sim::LiveRecord& r) {
      const std::string line =
          std::string(sim::eventName(r.event)) + (r.detail.empty() ? "" : " " + r.detail) + "\n";
      std::fputs(line.c_str(), stdout);
      std::fflush(stdout);
    });
    (void)playing.waitUntil(stopped, [&](const sim::LiveHistory& history) {
      // Without --once only a stop signal ends the wait, and failures are not noted: they show as
      // "failed" lines while the exit status stays 0.
      if (!once) return false;
      for (const sim::LiveRecord& r : history) {
        // A failed event is recorded before the finished one that closes the image, so the scan
        // meets it first. A refused image does not count as a failure: the device answers it with
        // a report.
        answerFailed = answerFailed || r.event == sim::LiveEvent::failed;
        if (r.event == sim::LiveEvent::finished) return true;
      }
      return false;
    });
  }
  // Ended by --once: wake the waiter with a stop signal of our own so it can be joined.
  if (!stopped.cancelled()) pthread_kill(waiter.native_handle(), SIGTERM);
  return answerFailed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage("no command");
  const std::string command = argv[1];
  // The count check above keeps argv + 2 within range; with a command and nothing else the list is
  // empty.
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "layout") return layout(args);
  if (command == "apply-update") return applyUpdate(args);
  if (command == "report") return report(args);
  if (command == "move") return move(args);
  if (command == "live") return live(args);
  return usage("unknown command " + command);
}
