// The scanner a flash test hands the program: it lets a live simulated device take the staged
// image only once the program polls for the answer.
#pragma once

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "device/discovery.h"
#include "device_sim_live.h"

namespace kelvra::test {

// The live device takes the image at the third scan of the flash: the program scans once to
// identify the device again and once to re-save SETTINGS.TXT, and its third scan is the first
// poll for the answer. A device let loose earlier would race the program's read-back and
// re-save, which no real device does while the host is writing.
class FlashScanner {
 public:
  // Reports what `volumes` finds, by default the device's own simulated volumes.
  explicit FlashScanner(sim::LiveDevice& device, scanVolumes volumes = {})
      : device_(device), volumes_(volumes ? std::move(volumes) : device.scanner()) {}

  // From now on, the third scan cues the device and runs `atFirstPoll` first.
  void arm(std::function<void()> atFirstPoll = {}) {
    const std::lock_guard lock(mu_);
    cueAt_ = scans_ + 3;
    atFirstPoll_ = std::move(atFirstPoll);
  }
  int scans() {
    const std::lock_guard lock(mu_);
    return scans_;
  }

  scanVolumes scanner() {
    return [this]() -> Result<std::vector<volume>> {
      std::function<void()> hook;
      bool cue = false;
      {
        const std::lock_guard lock(mu_);
        cue = ++scans_ == cueAt_;
        if (cue) hook = std::exchange(atFirstPoll_, nullptr);
      }
      if (hook) hook();
      if (cue) device_.cue();
      return volumes_();
    };
  }

 private:
  sim::LiveDevice& device_;
  const scanVolumes volumes_;
  std::mutex mu_;
  int scans_ = 0;
  int cueAt_ = -1;
  std::function<void()> atFirstPoll_;
};

}  // namespace kelvra::test
