// Live simulated gateways at 1.23 and a local catalog offering them 1.24, for the benchmarks of
// the flash over several devices: each device answers a 442,368-byte image by itself.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "base/files.h"
#include "device/discovery.h"
#include "device_sim_live.h"
#include "firmware/catalog_source.h"
#include "firmware/signed_catalog.h"
#include "support/firmware.h"

namespace kelvra::test {

class LiveGateways {
 public:
  // `pattern` names the scratch folder, as mkdtemp takes it ("/tmp/name.XXXXXX").
  explicit LiveGateways(std::string pattern) {
    folder_ = pathFromUtf8(mkdtemp(pattern.data()));
    image_ = test::makeImage(0x0801, 0x1024);
    release entry = test::entryFor(image_);
    entry.file = "0801-1.24.bin";
    (void)writeNewFile(folder_ / entry.file, image_);
    (void)writeNewFile(folder_ / "catalog.json",
                       catalogJSON(catalog{1, std::vector<release>{entry}}));
    source_ = LocalCatalogFile{pathToUtf8(folder_ / "catalog.json")};
  }
  ~LiveGateways() {
    devices_.clear();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  LiveGateways(const LiveGateways&) = delete;
  LiveGateways& operator=(const LiveGateways&) = delete;

  // `count` gateways at 1.23, laid out afresh, each answering by itself.
  bool connect(int count) {
    using namespace std::chrono_literals;
    devices_.clear();
    for (int i = 0; i < count; ++i) {
      sim::DeviceSetup setup;
      setup.pid = "0801";
      setup.serial = std::to_string(1000000000 + i);
      setup.version = "1.23";
      auto made = sim::Device::layout(setup, pathToUtf8(folder_ / (setup.serial + "-sets")),
                                      pathToUtf8(folder_ / (setup.serial + "-data")));
      if (!made) return false;
      sim::LiveOptions options;
      options.settle = 200ms;
      devices_.push_back(std::make_unique<sim::LiveDevice>(*made, options));
    }
    return true;
  }
  std::vector<const sim::Device*> devices() const {
    std::vector<const sim::Device*> out;
    for (const auto& d : devices_) out.push_back(&d->device());
    return out;
  }
  // Every connected device's volumes.
  scanVolumes scanner() const {
    return [this]() -> Result<std::vector<volume>> {
      std::vector<volume> all;
      for (const auto& d : devices_) {
        for (volume v : d->device().volumes()) all.push_back(std::move(v));
      }
      return all;
    };
  }
  const catalogSource& source() const { return source_; }

 private:
  std::filesystem::path folder_;
  std::string image_;
  catalogSource source_;
  std::vector<std::unique_ptr<sim::LiveDevice>> devices_;
};

}  // namespace kelvra::test
