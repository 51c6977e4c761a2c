/*
 * Sets up the files and folders a test works on and reads them back in forms that are easy to
 * compare. A ScratchDir owns one temporary folder, and makeDevice lays out both volumes of a
 * simulated device inside it, so the device's paths are good only while that ScratchDir lives.
 * Volume roots travel as UTF-8 text and are turned into paths where a file is touched.
 */
#include "support/fixtures.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>

#include "base/crypto.h"
#include "base/files.h"
#include "base/read.h"
#include "device_sim.h"

namespace kelvra::test {

ScratchDir::ScratchDir() {
  static std::atomic<int> counter{0};
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  // create_directory returns false when the folder already exists, so a name that is taken leads
  // to another try with a new number and counter. Other failures throw and end the loop.
  for (;;) {
    path_ = base / ("kelvra-test-" + std::to_string(random()) + "-" + std::to_string(counter++));
    if (std::filesystem::create_directory(path_)) break;
  }
}

ScratchDir::~ScratchDir() {
  // The error_code overload reports a failed removal instead of throwing, which would end the
  // program if it left a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ScratchDir::folder(std::string_view name) const {
  const auto dir = path_ / pathFromUtf8(name);
  std::filesystem::create_directories(dir);
  return pathToUtf8(dir);
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // ASSERT_TRUE leaves only this function, so after a failed write the caller still runs on, with
  // the test marked as failed.
  ASSERT_TRUE(out.good()) << "cannot write " << pathToUtf8(path);
}

std::string fileText(const std::filesystem::path& path) {
  auto bytes = readSmallFile(path, 1 << 20);
  if (bytes) return *bytes;
  // Appended piece by piece: GCC 12 warns falsely about "literal" + std::string here.
  std::string why = "<";
  why.append(bytes.error().message()).append(">");
  return why;
}

bool pathExists(const std::filesystem::path& path) {
  auto kind = lookupPath(path);
  return kind && *kind != PathKind::missing;
}

std::int64_t unixSeconds(TimePoint moment) {
  // floor rounds towards the past also before 1970: half a second before the epoch gives -1, where
  // a plain cast would give 0.
  return std::chrono::floor<std::chrono::seconds>(moment).time_since_epoch().count();
}

std::map<std::string, std::string> treeSnapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    // Names are relative to the root, so snapshots of two different folders can be compared too.
    const std::string name = pathToUtf8(fs::relative(item.path(), root));
    if (item.is_directory()) {
      files[name] = "<dir>";
    } else {
      auto bytes = readSmallFile(item.path(), 1 << 24);
      files[name] = bytes ? sha256Hex(*bytes) : "<unreadable>";
    }
  }
  return files;
}

void writeMarkers(const std::string& root, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) writeFile(pathFromUtf8(root) / pathFromUtf8(name), "");
}

void writeSettings(const std::string& root, std::string_view bytes) {
  writeFile(pathFromUtf8(root) / "SETTINGS.TXT", bytes);
}

SimulatedDevice makeDevice(const ScratchDir& dir, std::string_view name, std::string_view pid,
                           std::string_view serial, std::string_view version,
                           std::string_view crc) {
  SimulatedDevice dev{dir.folder(std::string(name) + "-sets"),
                      dir.folder(std::string(name) + "-data")};
  sim::DeviceSetup setup;
  setup.pid = pid;
  setup.serial = serial;
  setup.version = version;
  setup.crc = crc;
  auto made = sim::Device::layout(setup, dev.setsRoot, dev.dataRoot);
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. The error is
  // read only on failure, as the message is not evaluated otherwise.
  EXPECT_TRUE(made.has_value()) << "cannot lay out " << name << ": " << made.error().message();
  return dev;
}

scanVolumes preparedScanner(std::vector<volume> volumes) {
  // The lambda owns the volumes and hands out a copy at each call, so every scan gives the same
  // list.
  return [volumes = std::move(volumes)]() -> Result<std::vector<volume>> { return volumes; };
}

}  // namespace kelvra::test
