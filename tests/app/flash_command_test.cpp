/*
 * Runs FlashCommand against live simulated gateways, with a catalog and image from a local folder,
 * and checks the exit status, the output and the files left on the devices. The fixture writes the
 * catalog, a test connects gateways and then runs the command; the JSON output lands in lines_,
 * which the helpers for phases, messages and states read, so they have nothing to tell before a
 * run. Tests that interrupt, close the output or draw on a terminal build the command themselves,
 * with their own settings or callbacks. The last test formats single views without a device.
 */
#include "app/flash_command.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "device_sim_live.h"
#include "firmware/signed_catalog.h"
#include "support/firmware.h"
#include "support/fixtures.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;
using test::IsOk;

// The deadline of a flash here: long enough for a loaded machine to write, be answered and set
// the clock, short enough for a device that never answers to end the run soon.
constexpr auto deadline = 6s;
// Both messages name 1.24, the version in the catalog the fixture writes, so they have to change
// with its image.
constexpr const char* confirmed =
    "Прибор подтвердил установку версии 1.24. Дата и время установлены по часам ПК.";
constexpr const char* unconfirmed =
    "Прибор не подтвердил установку версии 1.24. Проверьте подключение и UPDATE.TXT на диске "
    "настроек";

// Only the serial has to be given. The default version 1.23 is older than the catalog's 1.24, so a
// plain row describes a gateway that needs the update. connect sets options.settle itself and
// overrides a value given for it.
struct Gateway {
  const char* serial;
  const char* version = "1.23";
  sim::LiveOptions options{};
  std::vector<std::string> settingsLines{};
};

class FlashCommandTest : public ::testing::Test {
 protected:
  // The initialisers rely on image_ being declared before entry_. The file name is changed before
  // both writes because the catalog carries it and the image is stored under it, beside
  // catalog.json.
  FlashCommandTest() : image_(test::makeImage(0x0801, 0x1024)), entry_(test::entryFor(image_)) {
    entry_.file = "0801-1.24.bin";
    test::writeFile(dir_.path() / "catalog.json",
                    catalogJSON(catalog{1, std::vector<release>{entry_}}));
    test::writeFile(dir_.path() / entry_.file, image_);
  }

  // Live gateways, each answering by itself once UPDATE.BIN has settled.
  void connect(const std::vector<Gateway>& gateways) {
    // Gateways are added in the order given, so devices_[i], and with it sets(i) and hasBIN(i),
    // belongs to row i. Cases that connect anew clear devices_ first.
    for (const Gateway& g : gateways) {
      sim::DeviceSetup setup;
      setup.pid = "0801";
      setup.serial = g.serial;
      setup.version = g.version;
      setup.settingsLines = g.settingsLines;
      auto made = sim::Device::layout(setup, dir_.folder(std::string(g.serial) + "-sets"),
                                      dir_.folder(std::string(g.serial) + "-data"));
      ASSERT_THAT(made, IsOk());
      sim::LiveOptions options = g.options;
      options.settle = 300ms;
      devices_.push_back(std::make_unique<sim::LiveDevice>(*made, options));
    }
  }
  scanVolumes scanner() {
    return [this]() -> Result<std::vector<volume>> {
      std::vector<volume> all;
      for (const auto& d : devices_) {
        for (volume v : d->device().volumes()) all.push_back(std::move(v));
      }
      return all;
    };
  }
  FlashSettings settings() {
    FlashSettings s;
    s.flashDeadline = deadline;
    s.flash.pollPeriod = 20ms;
    return s;
  }
  catalogSource source() const {
    LocalCatalogFile s;
    s.path = pathToUtf8(dir_.path() / "catalog.json");
    return s;
  }
  // JSON output, each line parsed into lines_.
  FlashOutput jsonOutput() {
    FlashOutput output;
    // One write may carry several lines. For two lines of two characters, six characters with
    // their newlines, the first newline is at 2, so the second line starts at 3 and ends at 5, and
    // start becomes 6, which ends the loop.
    output.write = [this](std::string_view text) -> Status {
      std::size_t start = 0;
      while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines_.push_back(nlohmann::json::parse(text.substr(start, end - start)));
        start = end + 1;
      }
      return {};
    };
    return output;
  }
  Result<int> run(FlashRequest request) {
    FlashCommand command(source(), scanner(), sharedHttpClients(), std::move(request), settings());
    FlashOutput output = jsonOutput();
    return command.run(output);
  }
  // The phases of one device's events, repeats merged, and its last message.
  std::vector<std::string> phasesOf(const std::string& serial) const {
    std::vector<std::string> phases;
    for (const auto& line : lines_) {
      // The summary line has no serial. contains has to be asked first, because operator[] on a
      // const JSON object requires the key to exist.
      if (!line.contains("serial") || line["serial"] != serial) continue;
      const std::string phase = line["phase"];
      // Only neighbours are merged: writing, writing, syncing gives writing, syncing, while a
      // phase the device came back to would be listed twice.
      if (phases.empty() || phases.back() != phase) phases.push_back(phase);
    }
    return phases;
  }
  std::string lastMessageOf(const std::string& serial) const {
    std::string message;
    for (const auto& line : lines_) {
      if (line.contains("serial") && line["serial"] == serial) message = line["message"];
    }
    return message;
  }
  // Valid only after a run that ended with a status: the summary is the last line written, and
  // lines_ must not be empty.
  const nlohmann::json& summary() const { return lines_.back(); }
  std::map<std::string, std::string> states() const {
    std::map<std::string, std::string> out;
    for (const auto& d : summary()["devices"]) out[d["serial"]] = d["state"];
    return out;
  }
  std::string sets(std::size_t i, const char* name) const {
    return test::fileText(pathFromUtf8(devices_[i]->device().setsRoot()) / name);
  }
  bool hasBIN(std::size_t i) const {
    return test::pathExists(pathFromUtf8(devices_[i]->device().setsRoot()) / "UPDATE.BIN");
  }
  // Covers the whole scratch folder, the catalog and image as well as the folders of the devices,
  // so equal trees mean that no file changed.
  std::map<std::string, std::string> tree() const { return test::treeSnapshot(dir_.path()); }

  test::ScratchDir dir_;
  std::string image_;
  release entry_;
  std::vector<std::unique_ptr<sim::LiveDevice>> devices_;
  std::vector<nlohmann::json> lines_;
};

// A whole successful update in order, each phase once, as phasesOf returns it. The clock phases
// follow waiting: the clock is set only after the device has confirmed the new version.
const std::vector<std::string> updatedPhases = {"checking",   "ready",    "verifying",
                                                "writing",    "syncing",  "waiting",
                                                "clock-sync", "clock-pc", "success"};

TEST_F(FlashCommandTest, OneDeviceIsUpdatedAsTheWindowWouldUpdateIt) {
  connect({{"1111111111"}});
  // Neither a serial nor all is given, which is enough while one device is connected. With several
  // the command refuses, as tested further down.
  auto status = run({});
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(phasesOf("1111111111"), updatedPhases);
  EXPECT_EQ(lastMessageOf("1111111111"), confirmed);
  // Every event carries the keys of the view, and writing counts up to 100 per cent.
  std::vector<int> percents;
  // Leaves out the last line, the summary, which has other keys. The form i + 1 < size() also
  // works for an empty vector, where size() - 1 would wrap.
  for (std::size_t i = 0; i + 1 < lines_.size(); ++i) {
    const auto& line = lines_[i];
    EXPECT_EQ(line.size(), 6u) << line.dump();
    EXPECT_EQ(line["pid"], "0801");
    if (line["phase"] == "writing") percents.push_back(line["percent"]);
    if (line["phase"] == "waiting") {
      EXPECT_EQ(line["step"], 3);
      EXPECT_TRUE(line["percent"].is_null());
    }
  }
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.front(), 0);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(summary()["summary"], "success");
  EXPECT_EQ(states(), (std::map<std::string, std::string>{{"1111111111", "updated"}}));
  // The device took the image, shows the new version and has its clock set.
  EXPECT_FALSE(hasBIN(0));
  const std::string settings = sets(0, "SETTINGS.TXT");
  EXPECT_NE(settings.find("FW_VERSION=1.24"), std::string::npos) << settings;
  EXPECT_NE(settings.find("DATETIME="), std::string::npos) << settings;
}

TEST_F(FlashCommandTest, AllDevicesInParallelEachWithItsOwnOutcome) {
  // A refusing and a silent device stand between two that succeed: the second rejects the image,
  // the third never reacts to it. The positions matter, since sets(1, ...) and sets(2, ...) below
  // look at these two.
  connect({{"1111111111"},
           {"2222222222", "1.23", {.refusal = std::string(sim::brokenImageResult)}},
           {"3333333333", "1.23", {.ignoresImage = true}},
           {"4444444444"}});
  // The run has to stay under twice the deadline, 12 s. The silent device alone uses up its 6 s,
  // so the rest is room for a loaded machine.
  const auto started = Context::Clock::now();
  auto status = run({.serial = {}, .all = true});
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ(*status, 1);
  // In parallel: the silent device's deadline is the whole run's, not added to the others'.
  EXPECT_LT(Context::Clock::now() - started, 2 * deadline);
  for (const char* serial : {"1111111111", "4444444444"}) {
    SCOPED_TRACE(serial);
    EXPECT_EQ(phasesOf(serial), updatedPhases);
    EXPECT_EQ(lastMessageOf(serial), confirmed);
  }
  EXPECT_EQ(phasesOf("2222222222").back(), "error");
  EXPECT_EQ(lastMessageOf("2222222222"), "Прибор отклонил обновление (Неверный файл прошивки)");
  EXPECT_EQ(phasesOf("3333333333").back(), "error");
  EXPECT_EQ(lastMessageOf("3333333333"), unconfirmed);
  EXPECT_EQ(summary()["summary"], "failed");
  EXPECT_EQ(states(), (std::map<std::string, std::string>{{"1111111111", "updated"},
                                                          {"2222222222", "failed"},
                                                          {"3333333333", "failed"},
                                                          {"4444444444", "updated"}}));
  // As the devices left them: the refusal reported with the old version kept, the silent
  // device's UPDATE.BIN still waiting for it, whole.
  EXPECT_NE(sets(0, "SETTINGS.TXT").find("FW_VERSION=1.24"), std::string::npos);
  EXPECT_NE(sets(3, "SETTINGS.TXT").find("FW_VERSION=1.24"), std::string::npos);
  EXPECT_NE(sets(1, "SETTINGS.TXT").find("FW_VERSION=1.23"), std::string::npos);
  EXPECT_NE(sets(1, "UPDATE.TXT").find("Неверный файл прошивки"), std::string::npos);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both binary images when they differ.
  EXPECT_TRUE(sets(2, "UPDATE.BIN") == image_) << "UPDATE.BIN is not the whole image";
}

TEST_F(FlashCommandTest, TheSerialPicksOneOfSeveral) {
  connect({{"1111111111"}, {"2222222222"}});
  const auto other = test::treeSnapshot(pathFromUtf8(devices_[0]->device().setsRoot()));
  auto status = run({.serial = "2222222222"});
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(phasesOf("2222222222"), updatedPhases);
  EXPECT_TRUE(phasesOf("1111111111").empty());
  EXPECT_EQ(test::treeSnapshot(pathFromUtf8(devices_[0]->device().setsRoot())), other);
}

// These refusals concern the choice of devices, so run returns an error and no status, nothing is
// printed and no file changes. The first message lists each candidate with its serial, PID and
// version, so the user can pick one.
TEST_F(FlashCommandTest, RefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::vector<Gateway> gateways;
    std::string serial;
    bool all;
    std::string message;
  };
  const Case cases[] = {
      {"several devices without -all",
       {{"1111111111"}, {"2222222222", "1.22"}},
       "",
       false,
       "Найдено несколько приборов. Укажите один через -serial или все через -all:\n"
       "  1111111111  PID 0801  1.23\n  2222222222  PID 0801  1.22"},
      {"no device with that serial",
       {{"1111111111"}},
       "999",
       false,
       "Не найден прибор с серийным номером 999"},
      {"no device at all",
       {},
       "",
       true,
       "Подключите прибор по USB и дождитесь появления обоих дисков"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devices_.clear();
    lines_.clear();
    connect(c.gateways);
    // Taken after connect, which itself creates the device folders.
    const auto before = tree();
    auto status = run({.serial = c.serial, .all = c.all});
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(), c.message);
    EXPECT_TRUE(lines_.empty());
    EXPECT_EQ(tree(), before);
  }
}

TEST_F(FlashCommandTest, NothingNeededEndsWellAndWritesNothing) {
  // 1.24 equals the catalog's version and 1.25 is ahead of it. The phase "older" therefore speaks
  // of the catalog's release, not of the device.
  connect({{"1111111111", "1.24"}, {"2222222222", "1.25"}});
  const auto before = tree();
  auto status = run({.serial = {}, .all = true});
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(phasesOf("1111111111"), (std::vector<std::string>{"checking", "current"}));
  EXPECT_EQ(phasesOf("2222222222"), (std::vector<std::string>{"checking", "older"}));
  EXPECT_EQ(summary()["summary"], "not-needed");
  EXPECT_EQ(summary()["message"], "Обновление не требуется ни одному прибору");
  EXPECT_EQ(tree(), before);
}

// On a terminal every device keeps one line, redrawn in place, and the summary follows them.
TEST_F(FlashCommandTest, OnATerminalEachDeviceKeepsItsLine) {
  connect({{"1111111111", "1.24"}, {"2222222222", "1.25"}});
  std::vector<std::pair<std::vector<std::string>, std::size_t>> draws;
  std::string written;
  FlashOutput output;
  output.json = false;
  // The span does not own its strings, so they are copied. previous is the number of lines drawn
  // before, which a terminal has to overwrite: 0 at first, then 2, one for each device.
  output.redraw = [&](std::span<const std::string> lines, std::size_t previous) -> Status {
    draws.emplace_back(std::vector<std::string>(lines.begin(), lines.end()), previous);
    return {};
  };
  output.write = [&](std::string_view text) -> Status {
    written += text;
    return {};
  };
  FlashCommand command(source(), scanner(), sharedHttpClients(), {.serial = {}, .all = true},
                       settings());
  auto status = command.run(output);
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ(*status, 0);
  ASSERT_GE(draws.size(), 2u);
  EXPECT_EQ(draws.front().second, 0u);  // the first drawing adds its lines
  for (std::size_t i = 1; i < draws.size(); ++i) EXPECT_EQ(draws[i].second, 2u);
  EXPECT_EQ(draws.back().first,
            (std::vector<std::string>{
                "1111111111  PID 0801  1.24 \u2192 1.24  Прошивка актуальна: На приборе уже "
                "установлена версия 1.24",
                "2222222222  PID 0801  1.25 \u2192 1.24  Обновление не требуется: "
                "В\u00A0каталоге пока более ранняя версия"}));
  EXPECT_EQ(written, "Обновление не требуется ни одному прибору\n");
}

// Ctrl+C at a chosen moment of the first device that gets there. Both devices ignore the image,
// so what the interrupted write left stays to be looked at.
TEST_F(FlashCommandTest, AnInterruptLetsAWriteEndAndStartsNothingAfterIt) {
  struct Case {
    const char* name;
    Phase phase;        // the interrupt comes with the first view of this phase
    bool partWritten;   // and only once part of the image is written
    bool imageWritten;  // the interrupting device ends with a whole UPDATE.BIN
  };
  const Case cases[] = {
      {"during the catalog check", phaseChecking, false, false},
      {"while UPDATE.BIN is written", phaseWriting, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devices_.clear();
    lines_.clear();
    connect({{"1111111111", "1.23", {.ignoresImage = true}},
             {"2222222222", "1.23", {.ignoresImage = true}}});
    // Shared by the callbacks, which may run for both devices at once, hence atomics. The pointer
    // is needed because the callback goes into the settings the command is built from, before the
    // command exists.
    std::atomic<FlashCommand*> running{nullptr};
    std::atomic<bool> interrupted{false};
    std::atomic<int> startedAfter{0};
    std::string first;
    FlashSettings s = settings();
    s.flashDeadline = 30s;  // only the interrupt ends the wait
    s.onView = [&](const device& dev, const view& v) {
      if (interrupted && v.phase == phaseVerifying) ++startedAfter;
      // exchange stands last, so the flag is raised only by a view that meets the phase and, where
      // asked, has bytes written. It returns the old value, so one view alone gets through and
      // calls interrupt.
      if (v.phase == c.phase && (!c.partWritten || v.written > 0) && !interrupted.exchange(true)) {
        first = dev.serial;
        running.load()->interrupt();
      }
    };
    FlashCommand command(source(), scanner(), sharedHttpClients(), {.serial = {}, .all = true}, s);
    running = &command;  // before any device runs, so the callback finds it
    FlashOutput output = jsonOutput();
    auto status = command.run(output);
    ASSERT_THAT(status, IsOk());
    EXPECT_EQ(*status, 1);
    ASSERT_TRUE(interrupted);
    EXPECT_EQ(startedAfter, 0);
    EXPECT_EQ(summary()["summary"], "interrupted");
    const auto state = states();
    const char* serials[] = {"1111111111", "2222222222"};
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      const std::string serial = serials[i];
      SCOPED_TRACE(serial);
      // Whatever a device holds is the whole image or nothing, and its state says which.
      if (hasBIN(i)) {
        EXPECT_TRUE(sets(i, "UPDATE.BIN") == image_) << "UPDATE.BIN is not the whole image";
        EXPECT_EQ(state.at(serial), "image-written");
      } else {
        EXPECT_EQ(state.at(serial), "unchanged");
      }
      // Only the interrupting device has a fixed outcome. How far the other one got depends on
      // timing, so for it the loop accepts either state as long as it matches the disk.
      if (serial == first) {
        EXPECT_EQ(hasBIN(i), c.imageWritten);
      }
    }
  }
}

// A device that confirmed its firmware but whose clock could not be set is installed, not
// "not updated", and still makes the run fail.
TEST_F(FlashCommandTest, AClockThatCannotBeSetLeavesTheFirmwareInstalled) {
  // The second gateway takes the image like the first. Its time zone setting of 15 is refused only
  // at the clock step, when the firmware is already confirmed.
  connect({{"1111111111"}, {"2222222222", "1.23", {}, {"NTP_TZHOUR=15"}}});
  auto status = run({.serial = {}, .all = true});
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(lastMessageOf("2222222222"),
            "Прошивка установлена. Не удалось настроить дату и время (Некорректный часовой пояс "
            "прибора)");
  EXPECT_EQ(states(), (std::map<std::string, std::string>{
                          {"1111111111", "updated"}, {"2222222222", "installed-clock-not-set"}}));
  EXPECT_EQ(summary()["summary"], "failed");
  EXPECT_EQ(summary()["message"],
            "Обновлено приборов: 2 из 2, из них без настройки даты и времени: 1");
  EXPECT_NE(sets(1, "SETTINGS.TXT").find("FW_VERSION=1.24"), std::string::npos);
}

// JSON lines kept as they are written, for a test that waits for one from another thread.
class SharedLines {
 public:
  FlashOutput output() {
    FlashOutput out;
    out.write = [this](std::string_view text) -> Status {
      {
        // The lock ends with the inner block, so a thread woken by notify_all does not find the
        // mutex still held by the one that woke it.
        const std::lock_guard lock(mu_);
        for (std::size_t start = 0; start < text.size();) {
          const std::size_t end = text.find('\n', start);
          lines_.push_back(nlohmann::json::parse(text.substr(start, end - start)));
          start = end + 1;
        }
      }
      changed_.notify_all();
      return {};
    };
    return out;
  }
  // Blocks until a line of that serial and phase has been written.
  bool waitFor(const std::string& serial, const std::string& phase) {
    std::unique_lock lock(mu_);
    // The limit of 30 s makes a line that never comes fail the caller's check and not hang the
    // test.
    const Context limit(Context{}, Context::Clock::now() + 30s);
    return limit.waitFor(changed_, lock, [&] {
      for (const auto& line : lines_) {
        // Summary lines lack both keys, hence value() with a default. All lines so far are
        // searched, so one written before the call counts too.
        if (line.value("serial", "") == serial && line.value("phase", "") == phase) return true;
      }
      return false;
    });
  }
  std::vector<nlohmann::json> take() {
    const std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any changed_;
  std::vector<nlohmann::json> lines_;
};

// A device that had been refused before Ctrl+C ended as refused: the interrupt stops only the
// runs still under way.
TEST_F(FlashCommandTest, AnInterruptLeavesAnEndedDeviceAsItEnded) {
  connect({{"1111111111", "1.23", {.refusal = std::string(sim::brokenImageResult)}},
           {"2222222222", "1.23", {.ignoresImage = true}}});
  FlashSettings s = settings();
  s.flashDeadline = 30s;  // only the interrupt ends the wait
  FlashCommand command(source(), scanner(), sharedHttpClients(), {.serial = {}, .all = true}, s);
  SharedLines shared;
  FlashOutput output = shared.output();
  Result<int> status = 0;
  {
    // The jthread joins at the end of this block, so status and the lines are read only after the
    // run has ended.
    const std::jthread running([&] { status = command.run(output); });
    // Both waits come before the interrupt: the first device has then ended as refused and the
    // second has its image written, which fixes the states expected below. They are EXPECT and not
    // ASSERT, since leaving here would skip interrupt and the join would last until the 30 s
    // deadline.
    EXPECT_TRUE(shared.waitFor("1111111111", "error"));
    EXPECT_TRUE(shared.waitFor("2222222222", "waiting"));
    command.interrupt();
  }
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ(*status, 1);
  lines_ = shared.take();
  EXPECT_EQ(lastMessageOf("1111111111"), "Прибор отклонил обновление (Неверный файл прошивки)");
  EXPECT_EQ(summary()["summary"], "interrupted");
  EXPECT_EQ(states(), (std::map<std::string, std::string>{{"1111111111", "failed"},
                                                          {"2222222222", "image-written"}}));
  EXPECT_TRUE(sets(1, "UPDATE.BIN") == image_) << "UPDATE.BIN is not the whole image";
}

// The reader of the output goes away after the first "writing" line (a pipe into a reader
// that has quit): the write under way ends whole, the device is not waited for, and the error
// says what happened and how the device was left.
TEST_F(FlashCommandTest, AClosedOutputLetsTheWriteEndAndStops) {
  connect({{"1111111111", "1.23", {.ignoresImage = true}}});
  FlashSettings s = settings();
  s.flashDeadline = 30s;  // only the stop ends the wait
  FlashCommand command(source(), scanner(), sharedHttpClients(), {}, s);
  bool closed = false;
  int writesAfter = 0;
  FlashOutput output;
  output.write = [&](std::string_view text) -> Status {
    // Checked before the flag is set, so the first writing line still gets through and the next
    // write is the one that fails.
    if (closed) {
      ++writesAfter;
      return fail("write stdout: Broken pipe");
    }
    closed = text.find("\"writing\"") != std::string_view::npos;
    return {};
  };
  auto status = command.run(output);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(),
            "Вывод команды закрыт: новые приборы не начаты, начатая запись UPDATE.BIN завершена "
            "(write stdout: Broken pipe)\n"
            "1111111111  PID 0801: остановлен после записи UPDATE.BIN целиком: прибор может "
            "установить его сам, проверьте UPDATE.TXT");
  EXPECT_EQ(writesAfter, 1);  // nothing more is tried on an output that failed
  EXPECT_TRUE(sets(0, "UPDATE.BIN") == image_) << "UPDATE.BIN is not the whole image";
}

TEST(FlashLine, SaysWhatTheWindowShows) {
  device dev;
  dev.serial = "1111111111";
  dev.pid = "0801";
  dev.version = "1.23";
  auto target = std::make_shared<release>();
  target->version = "1.24";
  // With 100 bytes written of 400 the expected percentage is 25.
  target->size = 400;
  // The success view carries the device with its new version 1.24, yet the expected line begins
  // with 1.23: the version on the left comes from the device passed to flashLine, not from the
  // view.
  auto updated = std::make_shared<device>(dev);
  updated->version = "1.24";
  struct Case {
    const char* name;
    view v;
    std::string line;
    std::string json;
  };
  // In the last row the terminal line gets one U+FFFD for each control character: ESC, BEL, ESC,
  // DEL and U+009B, whose two bytes count as one, five in all. In the JSON, ESC and BEL are
  // escaped while DEL and U+009B pass unchanged. The literal is split before 1m because a hex
  // escape takes all hex digits that follow, and the delimiter x is needed because the text itself
  // contains a parenthesis followed by a quote.
  const Case cases[] = {
      {"not yet checked",
       {},
       "1111111111  PID 0801  1.23  ",
       R"({"serial":"1111111111","pid":"0801","phase":"","step":0,"percent":null,"message":""})"},
      {"writing: the stage and its percentage, no message while busy",
       {.phase = phaseWriting,
        .message = "Оставьте USB и питание подключёнными",
        .dev = nullptr,
        .target = target,
        .busy = true,
        .written = 100},
       "1111111111  PID 0801  1.23 \u2192 1.24  Записываем файл на прибор 25%",
       R"({"serial":"1111111111","pid":"0801","phase":"writing","step":2,"percent":25,)"
       R"("message":"Оставьте USB и питание подключёнными"})"},
      {"success: the version found before, then the final message",
       {.phase = phaseSuccess,
        .message = "Прибор подтвердил установку версии 1.24",
        .dev = updated,
        .target = target},
       "1111111111  PID 0801  1.23 \u2192 1.24  Прошивка успешно обновлена: Прибор подтвердил "
       "установку версии 1.24",
       R"({"serial":"1111111111","pid":"0801","phase":"success","step":0,"percent":null,)"
       R"("message":"Прибор подтвердил установку версии 1.24"})"},
      {"a device's escape sequences (C0, DEL, C1): shown on the terminal, escaped in JSON",
       {.phase = phaseError,
        .message = "Прибор отклонил обновление (\x1b]0;owned\x07\x1b[2J\x7f\xc2\x9b"
                   "1m)",
        .dev = nullptr,
        .target = target},
       "1111111111  PID 0801  1.23 \u2192 1.24  Операция остановлена: Прибор отклонил обновление "
       "(\uFFFD]0;owned\uFFFD\uFFFD[2J\uFFFD\uFFFD1m)",
       R"({"serial":"1111111111","pid":"0801","phase":"error","step":0,"percent":null,)"
       R"("message":"Прибор отклонил обновление (\u001b]0;owned\u0007\u001b[2J)"
       "\x7f\xc2\x9b"
       R"x(1m)"})x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(flashLine(dev, c.v), c.line);
    // The expected JSON is stored without the newline that ends each event.
    EXPECT_EQ(flashEventJSON(dev, c.v), c.json + "\n");
  }
}

}  // namespace
}  // namespace kelvra
