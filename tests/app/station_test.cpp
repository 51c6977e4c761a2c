// -flash -watch: devices plugged in and out of a hub while the station runs.
#include "app/station.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/flash_command.h"
#include "base/files.h"
#include "device_sim_live.h"
#include "firmware/signed_catalog.h"
#include "support/firmware.h"
#include "support/fixtures.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;
using test::IsOk;

class StationTest : public ::testing::Test {
 protected:
  StationTest() : image_(test::makeImage(0x0801, 0x1024)), entry_(test::entryFor(image_)) {
    entry_.file = "0801-1.24.bin";
    test::writeFile(dir_.path() / "catalog.json",
                    catalogJSON(catalog{1, std::vector<release>{entry_}}));
    test::writeFile(dir_.path() / entry_.file, image_);
  }
  ~StationTest() override { stop(); }

  // A device on the bench, not yet plugged in.
  void add(const std::string& serial, const char* version = "1.23", sim::LiveOptions options = {}) {
    sim::DeviceSetup setup;
    setup.pid = "0801";
    setup.serial = serial;
    setup.version = version;
    auto made =
        sim::Device::layout(setup, dir_.folder(serial + "-sets"), dir_.folder(serial + "-data"));
    ASSERT_THAT(made, IsOk());
    options.settle = 300ms;
    devices_[serial] = std::make_unique<sim::LiveDevice>(*made, options);
  }
  // Both volumes, or the settings volume alone, or none.
  enum class Plug { none, setsOnly, both };
  void plug(const std::string& serial, Plug how = Plug::both) {
    const std::lock_guard lock(mu_);
    plugged_[serial] = how;
  }
  scanVolumes scanner() {
    return [this]() -> Result<std::vector<volume>> {
      const std::lock_guard lock(mu_);
      std::vector<volume> all;
      for (const auto& [serial, how] : plugged_) {
        if (how == Plug::none) continue;
        for (volume v : devices_.at(serial)->device().volumes()) {
          if (how == Plug::setsOnly && !isSetsLabel(v.label)) continue;
          all.push_back(std::move(v));
        }
      }
      return all;
    };
  }
  FlashSettings settings() {
    FlashSettings s;
    s.flashDeadline = 6s;
    s.flash.pollPeriod = 20ms;
    s.scanPeriod = 50ms;
    return s;
  }
  catalogSource source() const {
    LocalCatalogFile s;
    s.path = pathToUtf8(dir_.path() / "catalog.json");
    return s;
  }
  void start(FlashSettings s, FlashOutput output = {}) {
    if (!output.write) {
      output.write = [this](std::string_view text) -> Status {
        {
          const std::lock_guard lock(mu_);
          for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            lines_.push_back(nlohmann::json::parse(text.substr(at, end - at)));
            at = end + 1;
          }
        }
        changed_.notify_all();
        return {};
      };
    }
    command_ = std::make_unique<FlashCommand>(
        source(), scanner(), sharedHttpClients(),
        FlashRequest{.serial = {}, .all = false, .watch = true}, std::move(s));
    output_ = std::move(output);
    thread_ = std::jthread([this] { status_ = command_->run(output_); });
  }
  // Ctrl+C, and the command's end.
  Result<int> stop() {
    if (!command_) return fail("not started");
    command_->interrupt();
    thread_.join();
    command_.reset();
    return status_;
  }
  // Lines of that serial with that phase (or event).
  std::size_t countOf(const std::string& serial, const std::string& what) {
    const std::lock_guard lock(mu_);
    return countLocked(serial, what);
  }
  std::size_t countLocked(const std::string& serial, const std::string& what) const {
    std::size_t n = 0;
    for (const auto& line : lines_) {
      if (line.value("serial", "") != serial) continue;
      if (line.value("phase", "") == what || line.value("event", "") == what) ++n;
    }
    return n;
  }
  // Blocks until the device has that many lines of the phase (or event).
  void waitFor(const std::string& serial, const std::string& what, std::size_t count = 1) {
    std::unique_lock lock(mu_);
    const Context root;
    const Context limit(root, Context::Clock::now() + 30s);
    ASSERT_TRUE(limit.waitFor(changed_, lock, [&] { return countLocked(serial, what) >= count; }))
        << serial << " never had " << count << " \"" << what << "\"";
  }
  nlohmann::json summary() {
    const std::lock_guard lock(mu_);
    return lines_.back();
  }
  std::string sets(const std::string& serial, const char* name) const {
    return test::fileText(pathFromUtf8(devices_.at(serial)->device().setsRoot()) / name);
  }

  test::ScratchDir dir_;
  std::string image_;
  release entry_;
  std::map<std::string, std::unique_ptr<sim::LiveDevice>> devices_;
  std::mutex mu_;
  std::condition_variable_any changed_;
  std::map<std::string, Plug> plugged_;
  std::vector<nlohmann::json> lines_;
  std::unique_ptr<FlashCommand> command_;
  FlashOutput output_;
  Result<int> status_ = fail("not ended");
  std::jthread thread_;  // last: joined before what it uses goes
};

TEST_F(StationTest, EachDeviceIsHandledOncePerConnection) {
  for (const char* serial : {"1111111111", "2222222222", "3333333333", "4444444444", "5555555555"})
    add(serial);
  add("6666666666", "1.23", {.refusal = std::string(sim::brokenImageResult)});
  add("7777777777", "1.24");
  start(settings());

  plug("1111111111");
  waitFor("1111111111", "success");
  // A burst of four, flashed side by side.
  for (const char* serial : {"2222222222", "3333333333", "4444444444", "5555555555"}) plug(serial);
  for (const char* serial : {"2222222222", "3333333333", "4444444444", "5555555555"}) {
    waitFor(serial, "success");
  }
  // A device that refuses stays failed while plugged: a device that arrives after it, and so
  // scans later, shows it was not tried again.
  plug("6666666666");
  waitFor("6666666666", "error");
  plug("7777777777");
  waitFor("7777777777", "current");
  EXPECT_EQ(countOf("6666666666", "checking"), 1u);
  // Only a new connection tries again.
  plug("6666666666", Plug::none);
  waitFor("6666666666", "disconnected");
  plug("6666666666");
  waitFor("6666666666", "error", 2);
  // A device updated before and plugged back finds nothing to do.
  plug("1111111111", Plug::none);
  waitFor("1111111111", "disconnected");
  plug("1111111111");
  waitFor("1111111111", "current");
  EXPECT_EQ(countOf("1111111111", "verifying"), 1u);
  EXPECT_EQ(countOf("1111111111", "connected"), 2u);

  auto status = stop();
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ(*status, 1);  // the refusing device failed
  const auto s = summary();
  EXPECT_EQ(s["summary"], "interrupted");
  EXPECT_EQ(s["message"], "Остановлено: обновлено 5, без изменений 2, ошибок 2");
  EXPECT_EQ(s["devices"].size(), 9u);  // one per connection
  for (const char* serial : {"1111111111", "5555555555"}) {
    EXPECT_NE(sets(serial, "SETTINGS.TXT").find("FW_VERSION=1.24"), std::string::npos);
  }
}

// A device is one once both of its volumes are there; one that leaves before its partner came
// was never a device, and one that leaves while its catalog check waits simply failed.
TEST_F(StationTest, ADeviceIsOneOnlyWithBothVolumes) {
  add("1111111111");
  add("7777777777", "1.24");
  start(settings());
  plug("1111111111", Plug::setsOnly);
  plug("7777777777");
  waitFor("7777777777", "current");
  EXPECT_EQ(countOf("1111111111", "connected"), 0u);
  plug("1111111111", Plug::none);
  plug("7777777777", Plug::none);
  waitFor("7777777777", "disconnected");
  EXPECT_EQ(countOf("1111111111", "disconnected"), 0u);
  plug("1111111111");
  waitFor("1111111111", "success");
  auto status = stop();
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(summary()["message"], "Остановлено: обновлено 1, без изменений 1, ошибок 0");
}

// Ctrl+C while UPDATE.BIN is written: the write ends whole, and a device plugged in after it
// is not started.
TEST_F(StationTest, AnInterruptLetsTheWriteEndAndStartsNoMore) {
  add("1111111111", "1.23", {.ignoresImage = true});
  add("2222222222");
  std::atomic<bool> interrupted{false};
  FlashSettings s = settings();
  s.flashDeadline = 30s;  // only the interrupt ends the wait
  s.onView = [&](const device&, const view& v) {
    if (v.phase == phaseWriting && v.written > 0 && !interrupted.exchange(true)) {
      command_->interrupt();
      plug("2222222222");
    }
  };
  start(s);
  plug("1111111111");
  thread_.join();
  ASSERT_TRUE(interrupted);
  ASSERT_THAT(status_, IsOk());
  EXPECT_EQ(*status_, 1);
  EXPECT_TRUE(sets("1111111111", "UPDATE.BIN") == image_) << "UPDATE.BIN is not whole";
  EXPECT_EQ(countOf("2222222222", "connected"), 0u);
  const auto last = summary();
  EXPECT_EQ(last["devices"].size(), 1u);
  EXPECT_EQ(last["devices"][0]["state"], "image-written");
  EXPECT_EQ(last["message"], "Остановлено: обновлено 0, без изменений 0, ошибок 1");
  command_.reset();
}

// On a terminal: the running total is the last line, and a device whose run ended leaves the
// redrawn lines once the devices above it have ended too, so the list can grow all day.
TEST_F(StationTest, OnATerminalTheTotalsStayAtTheBottom) {
  add("1111111111", "1.24");
  add("2222222222", "1.25");
  std::vector<std::pair<std::vector<std::string>, std::size_t>> draws;
  std::string written;
  FlashOutput output;
  output.json = false;
  output.redraw = [&](std::span<const std::string> lines, std::size_t previous) -> Status {
    {
      const std::lock_guard lock(mu_);
      draws.emplace_back(std::vector<std::string>(lines.begin(), lines.end()), previous);
    }
    changed_.notify_all();
    return {};
  };
  output.write = [&](std::string_view text) -> Status {
    written += text;
    return {};
  };
  start(settings(), output);
  const auto drawnLast = [&](const std::string& text) {
    std::unique_lock lock(mu_);
    const Context root;
    const Context limit(root, Context::Clock::now() + 30s);
    return limit.waitFor(changed_, lock,
                         [&] { return !draws.empty() && draws.back().first.back() == text; });
  };
  plug("1111111111");
  ASSERT_TRUE(drawnLast("обновлено 0, без изменений 1, ошибок 0"));
  plug("2222222222");
  ASSERT_TRUE(drawnLast("обновлено 0, без изменений 2, ошибок 0"));
  auto status = stop();
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(written, "Остановлено: обновлено 0, без изменений 2, ошибок 0\n");
  // Each drawing replaces what the one before it left: the lines it drew less those that
  // became final.
  ASSERT_GE(draws.size(), 3u);
  EXPECT_EQ(draws.front().second, 0u);
  std::size_t lines = 0;
  bool secondFinal = false;
  for (const auto& [drawn, previous] : draws) {
    EXPECT_LE(previous, drawn.size());
    lines = drawn.size();
    for (const std::string& line : drawn) {
      if (line.starts_with("2222222222") &&
          line.find("Обновление не требуется") != std::string::npos)
        secondFinal = true;
    }
  }
  EXPECT_TRUE(secondFinal);
  EXPECT_EQ(lines, 1u) << "the finished devices still redrawn";
}

// The PC is held (awake, its session not to end) from the first device's update to the last
// one's end, and not for a check that finds nothing to do.
TEST_F(StationTest, ThePCIsHeldWhileAnyDeviceIsUpdated) {
  add("1111111111");
  add("2222222222");
  add("7777777777", "1.24");
  std::vector<std::pair<bool, std::string>> held;  // each change, with the phases then
  std::map<std::string, std::string> phases;
  FlashSettings s = settings();
  s.onView = [&](const device& dev, const view& v) {
    const std::lock_guard lock(mu_);
    phases[dev.serial] = std::string(phaseName(v.phase));
  };
  s.updating = [&](bool running) {
    const std::lock_guard lock(mu_);
    std::string now;
    for (const auto& [serial, phase] : phases) now += serial + ":" + phase + " ";
    held.emplace_back(running, now);
  };
  start(s);
  plug("7777777777");
  waitFor("7777777777", "current");
  plug("1111111111");
  plug("2222222222");
  waitFor("1111111111", "success");
  waitFor("2222222222", "success");
  ASSERT_THAT(stop(), IsOk());
  const std::lock_guard lock(mu_);
  ASSERT_FALSE(held.empty());
  EXPECT_TRUE(held.front().first) << "nothing was held for the updates";
  EXPECT_FALSE(held.back().first) << "still held after the last update";
  for (std::size_t i = 1; i < held.size(); ++i) EXPECT_NE(held[i].first, held[i - 1].first);
  // Not before an update began, and released only once none was under way.
  EXPECT_TRUE(held.front().second.find(":verifying") != std::string::npos ||
              held.front().second.find(":writing") != std::string::npos)
      << held.front().second;
  const std::string& last = held.back().second;
  EXPECT_EQ(last.find(":writing"), std::string::npos) << last;
  EXPECT_EQ(last.find(":waiting"), std::string::npos) << last;
}

TEST(StationRoster, ArrivalsAndDeparturesOncePerConnection) {
  const device a{"0801", "1111111111", "1.23", "", "/a/sets", "/a/data"};
  device aUpdated = a;
  aUpdated.version = "1.24";
  const device b{"0801", "2222222222", "1.23", "", "/b/sets", "/b/data"};
  StationRoster roster;
  std::set<std::string> running;
  const auto isRunning = [&](const std::string& id) { return running.contains(id); };
  const auto ids = [](const std::vector<device>& list) {
    std::vector<std::string> out;
    for (const device& d : list) out.push_back(d.serial + " " + d.version);
    return out;
  };
  struct Step {
    const char* name;
    std::vector<device> found;
    std::set<std::string> running;
    std::vector<std::string> arrived;
    std::vector<std::string> left;
  };
  const Step steps[] = {
      {"a arrives", {a}, {}, {"1111111111 1.23"}, {}},
      {"a seen again: no new arrival", {a}, {"1111111111/0801"}, {}, {}},
      // Its flash makes it vanish while it reboots: a running device never leaves.
      {"a away while running", {}, {"1111111111/0801"}, {}, {}},
      // Back with the new version, the same connection: not a new arrival.
      {"a back updated", {aUpdated, b}, {}, {"2222222222 1.23"}, {}},
      {"a unplugged", {b}, {"2222222222/0801"}, {}, {"1111111111 1.23"}},
      {"a plugged back", {aUpdated, b}, {}, {"1111111111 1.24"}, {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    running = s.running;
    const RosterChange change = roster.update(s.found, isRunning);
    EXPECT_EQ(ids(change.arrived), s.arrived);
    EXPECT_EQ(ids(change.left), s.left);
  }
}

}  // namespace
}  // namespace kelvra
