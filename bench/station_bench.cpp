// -flash -watch with 8 live simulated gateways plugged in 0.5 s apart, against one gateway plugged
// in alone: the time from the last device's arrival to its confirmed update (the goal: at most
// 1.2 x what one device alone takes after its arrival). The station keeps the window's timing
// (the answer looked for once a second, the volumes every 250 ms), so the time is spent waiting
// on devices, and the devices already under way should not delay the last.
// bench/station.sh runs it and then measures the peak memory of the station over 8 devices
// played by other processes (--station-folders DIR...).
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/flash_command.h"
#include "base/context.h"
#include "base/files.h"
#include "device_sim_live.h"
#include "firmware/signed_catalog.h"
#include "live_gateways.h"

using namespace kelvra;
using namespace std::chrono_literals;

namespace {

using Clock = Context::Clock;
constexpr auto arrivalGap = 500ms;

test::LiveGateways& bench() {
  static test::LiveGateways b("/tmp/kelvra-station.XXXXXX");
  return b;
}

// One station run: device i is plugged in at i x arrivalGap; the station is stopped once every
// device has confirmed. The seconds from the last arrival to the last device's confirmation,
// or a negative number when a device was not updated.
double station(const catalogSource& source, const std::vector<const sim::Device*>& devices) {
  const auto start = Clock::now() + 100ms;
  const auto arrival = [&](std::size_t i) { return start + arrivalGap * static_cast<int>(i); };
  const scanVolumes scan = [&]() -> Result<std::vector<volume>> {
    std::vector<volume> all;
    const auto now = Clock::now();
    for (std::size_t i = 0; i < devices.size(); ++i) {
      if (now < arrival(i)) continue;
      for (volume v : devices[i]->volumes()) all.push_back(std::move(v));
    }
    return all;
  };
  std::mutex mu;
  std::condition_variable_any done;
  std::map<std::string, Clock::time_point> confirmed;
  FlashSettings settings;
  settings.onView = [&](const device& dev, const view& v) {
    if (v.phase != phaseSuccess) return;
    {
      const std::lock_guard lock(mu);
      confirmed[dev.serial] = Clock::now();
    }
    done.notify_all();
  };
  FlashCommand command(source, scan, sharedHttpClients(),
                       {.serial = {}, .all = false, .watch = true}, settings);
  FlashOutput output;
  output.write = [](std::string_view) -> Status { return {}; };
  Result<int> status = fail("not ended");
  {
    std::jthread running([&] { status = command.run(output); });
    std::unique_lock lock(mu);
    const Context root;
    const Context limit(root, Clock::now() + 120s);
    (void)limit.waitFor(done, lock, [&] { return confirmed.size() == devices.size(); });
    lock.unlock();
    command.interrupt();
  }
  if (!status || *status != 0 || confirmed.size() != devices.size()) return -1;
  Clock::time_point latest = start;
  for (const auto& [serial, at] : confirmed) latest = std::max(latest, at);
  return std::chrono::duration<double>(latest - arrival(devices.size() - 1)).count();
}

void Station(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    if (!bench().connect(count)) return state.SkipWithError("layout failed");
    const double seconds = station(bench().source(), bench().devices());
    if (seconds < 0) return state.SkipWithError("a device was not updated");
    state.SetIterationTime(seconds);
  }
  state.counters["devices"] = count;
}
BENCHMARK(Station)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The station alone over devices played by other processes (kelvra-device-sim live), as real
// devices are no part of the PC's memory.
int stationFolders(int count, char** folders) {
  std::vector<sim::Device> devices;
  for (int i = 0; i < count; ++i) {
    const std::string root = folders[i];
    devices.push_back(sim::Device::attach(sim::Family::gateway, root + "/sets", root + "/data"));
  }
  std::vector<const sim::Device*> pointers;
  for (const sim::Device& d : devices) pointers.push_back(&d);
  const double seconds = station(bench().source(), pointers);
  return seconds < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--station-folders") {
    return stationFolders(argc - 2, argv + 2);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
