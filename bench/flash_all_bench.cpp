// Wall time of -flash -all over 1, 4 and 8 live simulated gateways, against one gateway flashed
// alone the way the window does it (one updater, check then flash). Each device is laid out
// afresh at 1.23 before every iteration and answers a 442,368-byte image by itself; the flash
// keeps the window's timing (the answer looked for once a second), so the time is spent waiting
// on devices and the parallel run should cost about what one device does.
// bench/flash_all.sh runs it and then measures the peak memory of -flash -all over 8 devices,
// with the devices in this process (--benchmark_filter=FlashAll/8) and without them
// (--flash-folders DIR..., the devices played by other processes).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/flash_command.h"
#include "base/context.h"
#include "base/files.h"
#include "device_sim_live.h"
#include "firmware/signed_catalog.h"
#include "live_gateways.h"
#include "workflow/updater.h"

using namespace kelvra;
using namespace std::chrono_literals;

namespace {

test::LiveGateways& bench() {
  static test::LiveGateways b("/tmp/kelvra-flash-all.XXXXXX");
  return b;
}

view settled(const updater& u) {
  const Context waiting;
  while (u.snapshot().busy) (void)waiting.sleepFor(1ms);
  return u.snapshot();
}

void OneDeviceAlone(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    if (!bench().connect(1)) return state.SkipWithError("layout failed");
    state.ResumeTiming();
    updater u(bench().source(), bench().scanner(), sharedHttpClients());
    if (!u.startCheck()) return state.SkipWithError("no check");
    const view ready = settled(u);
    if (ready.phase != phaseReady) return state.SkipWithError(ready.message.c_str());
    if (!u.startFlash(ready.revision)) return state.SkipWithError("no flash");
    const view done = settled(u);
    if (done.phase != phaseSuccess) return state.SkipWithError(done.message.c_str());
  }
}
BENCHMARK(OneDeviceAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void FlashAll(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    if (!bench().connect(count)) return state.SkipWithError("layout failed");
    state.ResumeTiming();
    FlashCommand command(bench().source(), bench().scanner(), sharedHttpClients(),
                         {.serial = {}, .all = true});
    FlashOutput output;
    output.write = [](std::string_view) -> Status { return {}; };
    auto status = command.run(output);
    if (!status || *status != 0) return state.SkipWithError("a device was not updated");
  }
  state.counters["devices"] = count;
}
BENCHMARK(FlashAll)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The command alone over devices played by other processes (kelvra-device-sim live), as real
// devices are no part of the PC's memory: one -flash -all over the device folders given.
int flashFolders(int count, char** folders) {
  std::vector<sim::Device> devices;
  for (int i = 0; i < count; ++i) {
    const std::string root = folders[i];
    devices.push_back(sim::Device::attach(sim::Family::gateway, root + "/sets", root + "/data"));
  }
  const scanVolumes scan = [&devices]() -> Result<std::vector<volume>> {
    std::vector<volume> all;
    for (const sim::Device& d : devices) {
      for (volume v : d.volumes()) all.push_back(std::move(v));
    }
    return all;
  };
  FlashCommand command(bench().source(), scan, sharedHttpClients(), {.serial = {}, .all = true});
  FlashOutput output;
  output.write = [](std::string_view) -> Status { return {}; };
  auto status = command.run(output);
  return status && *status == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--flash-folders") {
    return flashFolders(argc - 2, argv + 2);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
