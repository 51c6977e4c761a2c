// Peak memory of one whole flash, as the desktop mode does it: a gateway laid out by the device
// simulator in a scratch folder, checked against a local catalog, its 442,368-byte image read,
// staged and read back, answered by the live simulated device, confirmed, and its clock set
// from the PC. The device plays in this process too, so its own reading of the image counts.
// Prints the outcome and the process's peak resident set (getrusage); bench/flash_memory.sh
// compares that with the limit.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "base/context.h"
#include "base/files.h"
#include "device_sim_live.h"
#include "firmware/signed_catalog.h"
#include "model/pid.h"
#include "support/firmware.h"
#include "support/flash_scanner.h"
#include "workflow/updater.h"

using namespace kelvra;
using namespace std::chrono_literals;

namespace {

view settled(const updater& u) {
  const Context waiting;
  const auto until = Context::Clock::now() + 60s;
  while (u.snapshot().busy && Context::Clock::now() < until) (void)waiting.sleepFor(5ms);
  return u.snapshot();
}

int failed(const std::string& what) {
  std::fprintf(stderr, "flash_memory: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return failed("usage: flash_memory SCRATCH_FOLDER");
  const std::filesystem::path folder = pathFromUtf8(argv[1]);

  sim::DeviceSetup setup;
  setup.pid = "0801";
  setup.serial = "1234567890";
  setup.version = "1.23";
  setup.crc = "89A1897F";
  setup.settingsLines = {"NTP_TZHOUR=3"};
  auto device =
      sim::Device::layout(setup, pathToUtf8(folder / "sets"), pathToUtf8(folder / "data"));
  if (!device) return failed(device.error().message());

  const std::string image = test::makeImage(0x0801, 0x1024);
  release entry = test::entryFor(image);
  entry.file = "0801-1.24.bin";
  if (auto ok = writeNewFile(folder / entry.file, image); !ok) {
    return failed(ok.error().message());
  }
  const std::string listing = catalogJSON(catalog{1, std::vector<release>{entry}});
  if (auto ok = writeNewFile(folder / "catalog.json", listing); !ok) {
    return failed(ok.error().message());
  }

  sim::LiveOptions options;
  options.waitForCue = true;
  options.settle = 20ms;
  sim::LiveDevice live(*device, options);
  test::FlashScanner scan(live);
  LocalCatalogFile source;
  source.path = pathToUtf8(folder / "catalog.json");
  UpdaterOptions settings;
  settings.flash.pollPeriod = 20ms;
  updater u(source, scan.scanner(), sharedHttpClients(), settings);

  if (!u.startCheck()) return failed("the check did not start");
  const view ready = settled(u);
  if (ready.phase != phaseReady) {
    return failed(std::string(phaseName(ready.phase)) + ": " + ready.message);
  }
  scan.arm();
  if (!u.startFlash(ready.revision)) return failed("the flash did not start");
  const view done = settled(u);
  std::printf("%s: %s\n", std::string(phaseName(done.phase)).c_str(), done.message.c_str());
  if (done.phase != phaseSuccess) return 1;

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("image bytes: %zu\npeak resident KiB: %ld\n", image.size(), usage.ru_maxrss);
  return 0;
}
