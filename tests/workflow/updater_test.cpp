#include "workflow/updater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "device_sim.h"
#include "firmware/signed_catalog.h"
#include "support/api_server.h"
#include "support/firmware.h"
#include "support/fixtures.h"
#include "support/recording_client.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;
using test::IsOk;

constexpr const char* noDeviceText = "Подключите прибор по USB и дождитесь появления обоих дисков";
// Long enough for any check on a loaded machine; the waits below end as soon as they can.
constexpr auto patience = 30s;

// Polls `ready` until it holds or the patience runs out; returns whether it held.
bool eventually(const std::function<bool()>& ready) {
  const Context waiting;
  const auto until = Context::Clock::now() + patience;
  while (!ready()) {
    if (Context::Clock::now() > until) return false;
    (void)waiting.sleepFor(2ms);
  }
  return true;
}

// Devices plugged into a simulated USB hub: the scanner reports the volumes of whatever is
// plugged in when it runs, can be made to fail, and counts its scans.
class Hub {
 public:
  void plug(const sim::Device& dev) {
    const std::lock_guard lock(mu_);
    devices_.push_back(dev);
  }
  void unplugAll() {
    const std::lock_guard lock(mu_);
    devices_.clear();
  }
  void unplug(const std::string& setsRoot) {
    const std::lock_guard lock(mu_);
    std::erase_if(devices_, [&](const sim::Device& d) { return d.setsRoot() == setsRoot; });
  }
  // A failing scan with this text; empty text: scans work again.
  void failWith(std::string text) {
    const std::lock_guard lock(mu_);
    failure_ = std::move(text);
  }
  // Runs once at the start of the next scan, before the volumes are read.
  void duringNextScan(std::function<void()> action) {
    const std::lock_guard lock(mu_);
    during_ = std::move(action);
  }
  // Runs once at the end of the next scan, after the volumes were read and counted.
  void afterNextScan(std::function<void()> action) {
    const std::lock_guard lock(mu_);
    after_ = std::move(action);
  }
  int scans() const { return scans_.load(); }

  scanVolumes scanner() {
    return [this]() -> Result<std::vector<volume>> {
      std::function<void()> during;
      {
        const std::lock_guard lock(mu_);
        during = std::exchange(during_, nullptr);
      }
      if (during) during();
      std::vector<volume> volumes;
      std::string failure;
      {
        const std::lock_guard lock(mu_);
        for (const sim::Device& d : devices_) {
          for (volume v : d.volumes()) volumes.push_back(std::move(v));
        }
        failure = failure_;
      }
      ++scans_;
      std::function<void()> after;
      {
        const std::lock_guard lock(mu_);
        after = std::exchange(after_, nullptr);
      }
      if (after) after();
      if (!failure.empty()) return fail(failure);
      return volumes;
    };
  }

 private:
  mutable std::mutex mu_;
  std::vector<sim::Device> devices_;
  std::string failure_;
  std::function<void()> during_;
  std::function<void()> after_;
  std::atomic<int> scans_{0};
};

sim::Device layOut(const test::ScratchDir& dir, const std::string& name, std::string serial,
                   std::string version, std::string pid = "0801") {
  sim::DeviceSetup setup;
  setup.pid = std::move(pid);
  setup.serial = std::move(serial);
  setup.version = std::move(version);
  auto made = sim::Device::layout(setup, dir.folder(name + "-sets"), dir.folder(name + "-data"));
  EXPECT_THAT(made, IsOk());
  return made ? *made : sim::Device::attach(sim::Family::gateway, "", "");
}

// A catalog entry for a gateway image of this PID and version word (0x1023 is "1.23").
release entryOf(std::uint32_t pid, std::uint32_t versionWord) {
  release e = test::entryFor(test::makeImage(pid, versionWord));
  e.file = e.pid + "-" + e.version + ".bin";
  return e;
}

class UpdaterTest : public ::testing::Test {
 protected:
  void writeCatalog(const std::vector<release>& entries) {
    test::writeFile(dir_.path() / "catalog.json", catalogJSON(catalog{1, entries}));
  }
  catalogSource localSource() const {
    LocalCatalogFile s;
    s.path = pathToUtf8(dir_.path() / "catalog.json");
    return s;
  }
  // An updater over the hub with the local catalog, unless another source is given.
  void start(std::optional<catalogSource> source = std::nullopt,
             const HttpClients& network = sharedHttpClients()) {
    updater_.emplace(source.value_or(localSource()), hub_.scanner(), network);
  }
  // Waits until no work owns the updater, and returns the view then.
  view settled() {
    EXPECT_TRUE(eventually([&] { return !updater_->snapshot().busy; }));
    return updater_->snapshot();
  }
  view checked() {
    EXPECT_TRUE(updater_->startCheck());
    return settled();
  }

  test::ScratchDir dir_;
  Hub hub_;
  std::optional<updater> updater_;
};

TEST_F(UpdaterTest, EveryOutcomeOfACheck) {
  struct Case {
    const char* name;
    std::string deviceVersion;  // empty: no device
    std::vector<release> entries;
    bool leftoverBIN;
    const char* scanFailure;
    Phase phase;
    std::string message;
    std::string target;  // the target's version; empty: none
  } cases[] = {
      {"nothing attached", "", {}, false, nullptr, phaseNoDevice, noDeviceText, ""},
      {"the scan fails",
       "",
       {},
       false,
       "Не удалось получить список дисков (сбой)",
       phaseError,
       "Не удалось получить список дисков (сбой)",
       ""},
      {"no entry for the PID",
       "1.23",
       {entryOf(0x0802, 0x1024)},
       false,
       nullptr,
       phaseUnavailable,
       "В каталоге нет прошивки для PID 0801",
       ""},
      {"older in the catalog",
       "1.23",
       {entryOf(0x0801, 0x1022)},
       false,
       nullptr,
       phaseOlder,
       "В\u00A0каталоге пока более ранняя версия",
       "1.22"},
      {"the same version",
       "1.23",
       {entryOf(0x0801, 0x1023)},
       false,
       nullptr,
       phaseCurrent,
       "На приборе уже установлена версия 1.23",
       "1.23"},
      {"the same version written otherwise",
       "1.023",
       {entryOf(0x0801, 0x1023)},
       false,
       nullptr,
       phaseCurrent,
       "На приборе уже установлена версия 1.023",
       "1.23"},
      {"the same version beside a leftover UPDATE.BIN",
       "1.23",
       {entryOf(0x0801, 0x1023)},
       true,
       nullptr,
       phaseCurrent,
       "На приборе уже установлена версия 1.23",
       "1.23"},
      {"1.10 is above 1.9",
       "1.9",
       {entryOf(0x0801, 0x1010)},
       false,
       nullptr,
       phaseReady,
       "Оставьте прибор подключённым по USB до подтверждения обновления",
       "1.10"},
      {"higher beside a leftover UPDATE.BIN",
       "1.22",
       {entryOf(0x0801, 0x1023)},
       true,
       nullptr,
       phasePending,
       "На диске настроек остался UPDATE.BIN. Проверьте результат предыдущего обновления",
       "1.23"},
      {"a catalog naming the PID twice is refused when loaded",
       "1.20",
       {entryOf(0x0801, 0x1022), entryOf(0x0801, 0x1025)},
       false,
       nullptr,
       phaseCatalogError,
       std::string(textCatalogUnreachable),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hub_.unplugAll();
    hub_.failWith(c.scanFailure ? c.scanFailure : "");
    writeCatalog(c.entries);
    std::optional<sim::Device> dev;
    if (!c.deviceVersion.empty()) {
      dev = layOut(dir_, "gw", "1234567890", c.deviceVersion);
      hub_.plug(*dev);
      if (c.leftoverBIN) test::writeFile(rootFile(dev->setsRoot(), "UPDATE.BIN"), "old");
    }
    start();
    EXPECT_EQ(updater_->snapshot().revision, 0u);
    ASSERT_TRUE(updater_->startCheck());
    const view v = settled();
    EXPECT_EQ(v.phase, c.phase);
    EXPECT_EQ(v.message, c.message);
    EXPECT_FALSE(v.busy);
    // "searching", then the outcome; with a device, "checking" in between.
    EXPECT_EQ(v.revision, dev ? 3u : 2u);
    EXPECT_EQ(v.dev != nullptr, dev.has_value());
    if (dev && v.dev) {
      EXPECT_EQ(v.dev->version, c.deviceVersion);
      EXPECT_EQ(v.dev->setsRoot, dev->setsRoot());
    }
    EXPECT_EQ(v.target ? v.target->version : "", c.target);
    EXPECT_EQ(desktopView(v).canUpdate, c.phase == phaseReady);
  }
}

TEST_F(UpdaterTest, CatalogFailuresShowOneTextExceptTooManyDownloads) {
  hub_.plug(layOut(dir_, "gw", "1234567890", "1.22"));
  const std::string generic = std::string(textCatalogUnreachable);
  struct Case {
    const char* name;
    int status;  // of the catalog server's answer; 0: a transport failure
    std::string message;
  } cases[] = {
      {"too many downloads", 429, "Слишком много загрузок. Повторите попытку позже"},
      {"another status", 503, generic},
      {"no answer", 0, generic},
  };
  SignedCatalogAddress https;
  https.address = "https://catalog.test/gateways/catalog.json";
  https.channel = "test";
  https.publicKey = test::testKey().publicKey;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse answer;
    answer.status = c.status;
    const test::RecordingClient client(c.status == 0 ? Result<HttpResponse>(fail("обрыв"))
                                                     : Result<HttpResponse>(answer));
    start(https, HttpClients{client, client});
    const view v = checked();
    EXPECT_EQ(v.phase, phaseCatalogError);
    EXPECT_EQ(v.message, c.message);
    ASSERT_NE(v.dev, nullptr);
    EXPECT_EQ(v.dev->serial, "1234567890");
    EXPECT_EQ(v.target, nullptr);
    EXPECT_EQ(client.requests().size(), 1u);
    updater_.reset();  // before the client goes
  }
  // A catalog file that is not there is a catalog failure like any other.
  start();
  const view missing = checked();
  EXPECT_EQ(missing.phase, phaseCatalogError);
  EXPECT_EQ(missing.message, generic);
}

TEST_F(UpdaterTest, TheFirmwareApiServesTheCheck) {
  auto api = test::ApiServer::fromEnvironment();
  if (!api) GTEST_SKIP() << api.error().message();
  ASSERT_THAT(api->reset(), IsOk());
  // The service's publication offers 1.23 for PID 0801.
  hub_.plug(layOut(dir_, "gw", "1234567890", "1.22"));
  FirmwareApiService source = api->source("gateways", "0801");
  source.pid.clear();
  source.family.clear();
  start(source);
  const view v = checked();
  EXPECT_EQ(v.phase, phaseReady);
  ASSERT_NE(v.target, nullptr);
  EXPECT_EQ(v.target->pid, "0801");
  EXPECT_EQ(v.target->version, "1.23");
  EXPECT_EQ(*api->operations(), std::vector<std::string>{"check"});
}

// Holds a scan until opened, so that a check stays under way while the test acts. Shared with
// the scan that waits on it, and opened when the test leaves, even on a failed assertion, so
// the updater's task can always finish.
class Gate {
 public:
  class OpenAtExit {
   public:
    explicit OpenAtExit(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    ~OpenAtExit() { gate_->open(); }
    OpenAtExit(const OpenAtExit&) = delete;
    OpenAtExit& operator=(const OpenAtExit&) = delete;

   private:
    std::shared_ptr<Gate> gate_;
  };

  void open() {
    {
      const std::lock_guard lock(mu_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool open_ = false;
};

TEST_F(UpdaterTest, NothingStartsWhileBusyAndAfterClosing) {
  hub_.plug(layOut(dir_, "a", "1111111111", "1.22"));
  hub_.plug(layOut(dir_, "b", "2222222222", "1.22"));
  writeCatalog({entryOf(0x0801, 0x1023)});
  start();
  (void)checked();  // both devices known, so only `busy` can refuse the switch below

  const auto gate = std::make_shared<Gate>();
  const Gate::OpenAtExit opener(gate);
  hub_.duringNextScan([gate] { gate->pass(); });
  ASSERT_TRUE(updater_->startCheck());
  const view searching = updater_->snapshot();
  EXPECT_EQ(searching.phase, phaseSearching);
  EXPECT_TRUE(searching.busy);
  EXPECT_EQ(searching.dev, nullptr);
  EXPECT_FALSE(updater_->startCheck());
  EXPECT_FALSE(updater_->nextDevice());
  EXPECT_FALSE(updater_->startClose());
  EXPECT_FALSE(updater_->deviceChoice().enabled);
  EXPECT_EQ(updater_->snapshot().revision, searching.revision);
  gate->open();
  const view done = settled();
  EXPECT_EQ(done.phase, phaseReady);

  ASSERT_TRUE(updater_->startClose());
  EXPECT_FALSE(updater_->startClose());
  EXPECT_FALSE(updater_->startCheck());
  EXPECT_FALSE(updater_->nextDevice());
  // The watcher sees a change (a device gone) on every tick but starts nothing.
  hub_.unplugAll();
  const int before = hub_.scans();
  {
    Context watching;
    std::jthread watcher([&] { updater_->watchUSB(watching, 1ms); });
    EXPECT_TRUE(eventually([&] { return hub_.scans() >= before + 5; }));
    watching.cancel();
  }
  EXPECT_EQ(updater_->snapshot().revision, done.revision);
}

TEST_F(UpdaterTest, SelectionFollowsTheDeviceNotItsPlace) {
  writeCatalog({entryOf(0x0801, 0x1023)});
  start();
  EXPECT_EQ(updater_->deviceChoice().text, "Прибор 0 из 0  \u203A");
  EXPECT_FALSE(updater_->deviceChoice().enabled);
  EXPECT_FALSE(updater_->nextDevice());  // no device known yet

  const sim::Device a = layOut(dir_, "a", "1111111111", "1.22");
  const sim::Device b = layOut(dir_, "b", "2222222222", "1.23");
  const sim::Device c = layOut(dir_, "c", "3333333333", "1.24");
  hub_.plug(b);
  hub_.plug(a);
  view v = checked();
  // Ascending by identity: the first device seen is "a", whatever order the volumes came in.
  ASSERT_NE(v.dev, nullptr);
  EXPECT_EQ(v.dev->serial, "1111111111");
  EXPECT_EQ(updater_->deviceChoice().text, "Прибор 1 из 2  \u203A");
  EXPECT_TRUE(updater_->deviceChoice().enabled);

  // The selected device unplugged while another stays: no device, and the switch offers it.
  hub_.unplug(a.setsRoot());
  v = checked();
  EXPECT_EQ(v.phase, phaseNoDevice);
  EXPECT_EQ(v.message, noDeviceText);
  EXPECT_EQ(updater_->deviceChoice().text, "Прибор 0 из 1  \u203A");
  EXPECT_TRUE(updater_->deviceChoice().enabled);
  ASSERT_TRUE(updater_->nextDevice());
  v = settled();
  EXPECT_EQ(v.phase, phaseCurrent);
  ASSERT_NE(v.dev, nullptr);
  EXPECT_EQ(v.dev->serial, "2222222222");
  EXPECT_EQ(updater_->deviceChoice().text, "Прибор 1 из 1  \u203A");
  EXPECT_FALSE(updater_->deviceChoice().enabled);

  // Three devices, the third selected: the next one is the first.
  hub_.plug(a);
  hub_.plug(c);
  (void)checked();
  ASSERT_TRUE(updater_->nextDevice());
  v = settled();
  ASSERT_NE(v.dev, nullptr);
  EXPECT_EQ(v.dev->serial, "3333333333");
  EXPECT_EQ(v.phase, phaseOlder);
  EXPECT_EQ(updater_->deviceChoice().text, "Прибор 3 из 3  \u203A");
  ASSERT_TRUE(updater_->nextDevice());
  v = settled();
  ASSERT_NE(v.dev, nullptr);
  EXPECT_EQ(v.dev->serial, "1111111111");
  EXPECT_EQ(v.phase, phaseReady);
  EXPECT_EQ(updater_->deviceChoice().text, "Прибор 1 из 3  \u203A");

  // Moved to other drive letters, it is still the selected device.
  ASSERT_THAT(a.moveTo(pathToUtf8(dir_.path() / "a2-sets"), pathToUtf8(dir_.path() / "a2-data")),
              IsOk());
  v = checked();
  ASSERT_NE(v.dev, nullptr);
  EXPECT_EQ(v.dev->serial, "1111111111");
  EXPECT_EQ(v.dev->setsRoot, a.setsRoot());
}

// The command line gives each device an updater of its own: one pinned to a device never takes
// another, not even the first in order when its own is gone.
TEST_F(UpdaterTest, APinnedSelectionKeepsItsDevice) {
  writeCatalog({entryOf(0x0801, 0x1023)});
  const sim::Device a = layOut(dir_, "a", "1111111111", "1.22");
  const sim::Device b = layOut(dir_, "b", "2222222222", "1.23");
  hub_.plug(a);
  hub_.plug(b);
  UpdaterOptions pinned;
  pinned.selection = "2222222222/0801";
  updater_.emplace(localSource(), hub_.scanner(), sharedHttpClients(), pinned);
  view v = checked();
  ASSERT_NE(v.dev, nullptr);
  EXPECT_EQ(v.dev->serial, "2222222222");
  EXPECT_EQ(v.phase, phaseCurrent);

  hub_.unplug(b.setsRoot());
  v = checked();
  EXPECT_EQ(v.phase, phaseNoDevice);
  EXPECT_EQ(v.dev, nullptr);
}

TEST_F(UpdaterTest, AScanThatStartedEarlierDoesNotReplaceTheListOfALaterOne) {
  writeCatalog({entryOf(0x0801, 0x1023)});
  hub_.plug(layOut(dir_, "a", "1111111111", "1.22"));
  start();
  (void)checked();
  EXPECT_EQ(updater_->deviceChoice().text, "Прибор 1 из 1  \u203A");

  // The watcher's scan has read the volumes and is slow to return; meanwhile a second device
  // appears and the user's check finds both.
  const auto gate = std::make_shared<Gate>();
  const Gate::OpenAtExit opener(gate);
  const auto held = std::make_shared<std::atomic<bool>>(false);
  hub_.afterNextScan([gate, held] {
    *held = true;
    gate->pass();
  });
  std::jthread watcherScan([&] { (void)updater_->selectedDevice(); });
  ASSERT_TRUE(eventually([&] { return held->load(); }));
  hub_.plug(layOut(dir_, "b", "2222222222", "1.22"));
  EXPECT_EQ(checked().phase, phaseReady);
  EXPECT_EQ(updater_->deviceChoice().text, "Прибор 1 из 2  \u203A");

  gate->open();
  watcherScan.join();
  EXPECT_EQ(updater_->deviceChoice().text, "Прибор 1 из 2  \u203A");
  EXPECT_TRUE(updater_->nextDevice());
  const view v = settled();
  ASSERT_NE(v.dev, nullptr);
  EXPECT_EQ(v.dev->serial, "2222222222");
}

TEST_F(UpdaterTest, TheWindowReadsTheViewAndTheChoiceAtOneMoment) {
  writeCatalog({entryOf(0x0801, 0x1023)});
  hub_.plug(layOut(dir_, "a", "1111111111", "1.22"));
  hub_.plug(layOut(dir_, "b", "2222222222", "1.22"));
  start();
  (void)checked();
  // With two devices known the choice is offered exactly when no work runs. Checks start and
  // end while the window reads: every read must agree with itself.
  std::atomic<bool> done = false;
  std::jthread user([&] {
    for (int i = 0; i < 40; ++i) {
      (void)eventually([&] { return updater_->startCheck(); });
    }
    done = true;
  });
  int reads = 0;
  int busyReads = 0;
  while (!done.load()) {
    const DesktopState state = updater_->desktopState();
    ASSERT_EQ(state.choice.enabled, !state.current.busy) << "revision " << state.current.revision;
    ++reads;
    if (state.current.busy) ++busyReads;
  }
  EXPECT_GT(busyReads, 0);
  EXPECT_GT(reads, busyReads);
}

// The watcher on a period of a millisecond: each test waits for scans, not for time.
class WatcherTest : public UpdaterTest {
 protected:
  void watch() {
    watcher_ = std::jthread([this](std::stop_token stop) {
      const Context context(std::move(stop));
      updater_->watchUSB(context, 1ms);
    });
  }
  // Lets the watcher scan this many more times.
  void ticks(int count) {
    const int target = hub_.scans() + count;
    EXPECT_TRUE(eventually([&] { return hub_.scans() >= target; }));
  }
  // Waits for a settled view other than `before`.
  view next(const view& before) {
    return settledWhere([&](const view& now) { return now.revision != before.revision; });
  }
  // Waits for a settled view that passes `wanted`. A device changes its files one by one, so
  // a scan in the middle may see it half changed and the watcher check that first.
  view settledWhere(const std::function<bool(const view&)>& wanted) {
    view now;
    EXPECT_TRUE(eventually([&] {
      now = updater_->snapshot();
      return !now.busy && wanted(now);
    }));
    return now;
  }
  void TearDown() override {
    watcher_ = {};  // stopped and joined before the updater goes
  }

  std::jthread watcher_;
};

TEST_F(WatcherTest, ChecksAgainOnlyWhenWhatItSeesChanges) {
  writeCatalog({entryOf(0x0801, 0x1023)});
  start();
  view v = checked();
  EXPECT_EQ(v.phase, phaseNoDevice);
  watch();
  ticks(20);
  EXPECT_EQ(updater_->snapshot().revision, v.revision);

  const sim::Device dev = layOut(dir_, "gw", "1234567890", "1.22");
  hub_.plug(dev);
  v = next(v);
  EXPECT_EQ(v.phase, phaseReady);
  ticks(20);
  EXPECT_EQ(updater_->snapshot().revision, v.revision);

  // Another version on the device.
  ASSERT_THAT(dev.install("1.23", ""), IsOk());
  v = settledWhere([](const view& now) { return now.phase == phaseCurrent; });
  ASSERT_NE(v.dev, nullptr);
  EXPECT_EQ(v.dev->version, "1.23");

  // The same device under other drive letters, moved between two scans (Windows refuses to
  // rename a folder that a scan has open).
  const auto gate = std::make_shared<Gate>();
  const Gate::OpenAtExit opener(gate);
  const auto held = std::make_shared<std::atomic<bool>>(false);
  hub_.duringNextScan([gate, held] {
    *held = true;
    gate->pass();
  });
  ASSERT_TRUE(eventually([&] { return held->load(); }));
  ASSERT_THAT(
      dev.moveTo(pathToUtf8(dir_.path() / "moved-sets"), pathToUtf8(dir_.path() / "moved-data")),
      IsOk());
  gate->open();
  v = settledWhere([&](const view& now) {
    return now.dev && now.dev->setsRoot == dev.setsRoot() && now.dev->dataRoot == dev.dataRoot();
  });
  EXPECT_EQ(v.phase, phaseCurrent);

  // Unplugged, then a failing scan, then another failure text.
  hub_.unplugAll();
  v = next(v);
  EXPECT_EQ(v.phase, phaseNoDevice);
  hub_.failWith("Не удалось получить список дисков (первый сбой)");
  v = next(v);
  EXPECT_EQ(v.phase, phaseError);
  ticks(10);
  EXPECT_EQ(updater_->snapshot().revision, v.revision);
  hub_.failWith("Не удалось получить список дисков (второй сбой)");
  v = next(v);
  EXPECT_EQ(v.message, "Не удалось получить список дисков (второй сбой)");
}

TEST_F(WatcherTest, ACatalogErrorIsNotRetriedForTheSameDevice) {
  hub_.plug(layOut(dir_, "gw", "1234567890", "1.22"));
  start();  // no catalog file written
  const view v = checked();
  EXPECT_EQ(v.phase, phaseCatalogError);
  writeCatalog({entryOf(0x0801, 0x1023)});  // only the user's check would see it now
  watch();
  ticks(20);
  EXPECT_EQ(updater_->snapshot().revision, v.revision);
  EXPECT_EQ(checked().phase, phaseReady);
}

TEST_F(WatcherTest, AViewPublishedDuringItsScanStands) {
  writeCatalog({entryOf(0x0801, 0x1023)});
  start();
  const view before = checked();
  EXPECT_EQ(before.phase, phaseNoDevice);
  // The watcher's next scan finds a device, but while it scans someone else publishes a view
  // about that very device: the watcher must leave it, now and on later ticks.
  const sim::Device dev = layOut(dir_, "gw", "1234567890", "1.22");
  auto found = deviceBySerial(dev.scanner(), "1234567890", "0801");
  ASSERT_THAT(found, IsOk());
  view theirs;
  theirs.phase = phaseSuccess;
  theirs.message = "published meanwhile";
  theirs.dev = std::make_shared<const device>(*found);
  hub_.duringNextScan([&] {
    hub_.plug(dev);
    updater_->publish(theirs);
  });
  watch();
  ticks(20);
  const view after = updater_->snapshot();
  EXPECT_EQ(after.revision, before.revision + 1);
  EXPECT_EQ(after.phase, phaseSuccess);
  EXPECT_EQ(after.message, "published meanwhile");
}

}  // namespace
}  // namespace kelvra
