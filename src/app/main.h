// The entry point shared by every platform: one run mode from the arguments, one exit status.
#pragma once

#include <span>
#include <string>

#include "base/error.h"
#include "device/discovery.h"

namespace kelvra {

// Arguments after the program name, as UTF-8. Returns the process exit status.
[[nodiscard]] int runMain(std::span<const std::string> args);

struct RunOptions {
  std::string catalog;
  std::string config;
  std::string indexBins;
  bool probe = false;
  bool checkCatalog = false;
};

// The modes left once the application-update options have been dealt with.
[[nodiscard]] Status run(const RunOptions& options, const scanVolumes& scanner);

// The probe record: one JSON line and a line feed.
[[nodiscard]] std::string probeRecord(const device& dev);

}  // namespace kelvra
