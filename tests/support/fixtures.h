// Fixtures built in code: scratch folders, device volumes, error matchers.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "device/discovery.h"

namespace kelvra::test {

// A fresh folder removed with everything in it when the fixture ends.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // A sub-folder created on demand, as UTF-8 text (what volume roots are).
  [[nodiscard]] std::string folder(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, std::string_view bytes);
// The file's bytes, or "<why not>" when it cannot be read, so a comparison shows the reason.
std::string fileText(const std::filesystem::path& path);
// Whether anything is at the path (a failed lookup counts as nothing).
bool pathExists(const std::filesystem::path& path);

// Whole seconds since 1970 of a moment, as DATETIME values are written.
std::int64_t unixSeconds(TimePoint moment);

// Every path under the folder with the SHA-256 of its contents ("<dir>" for a folder), to show
// that a refused operation left the file system exactly as it was.
std::map<std::string, std::string> treeSnapshot(const std::filesystem::path& root);

// A data-volume root holding empty files with the given names.
void writeMarkers(const std::string& root, std::initializer_list<std::string_view> names);

// A settings-volume root with SETTINGS.TXT holding `bytes`.
void writeSettings(const std::string& root, std::string_view bytes);

// Both volumes of a device: SETTINGS.TXT with FW_VERSION and SERIAL_NUM; markers PID, VER,
// the serial and, when given, CRC32.
struct SimulatedDevice {
  std::string setsRoot;
  std::string dataRoot;
};
SimulatedDevice makeDevice(const ScratchDir& dir, std::string_view name, std::string_view pid,
                           std::string_view serial, std::string_view version,
                           std::string_view crc = {});

// A scanner that returns prepared volumes.
scanVolumes preparedScanner(std::vector<volume> volumes);

MATCHER(IsOk, "succeeds") {
  if (arg.has_value()) return true;
  *result_listener << "fails with \"" << arg.error().message() << "\"";
  return false;
}

// Identities compare by address, so the matcher keeps a pointer, never a copy.
MATCHER_P(HasErrorIdentity, identity, "fails with \"" + std::string(identity->text) + "\"") {
  if (arg.has_value()) {
    *result_listener << "succeeds";
    return false;
  }
  *result_listener << "fails with \"" << arg.error().message() << "\"";
  return is(arg.error(), *identity);
}
inline auto HasError(const ErrorIdentity& identity) { return HasErrorIdentity(&identity); }

MATCHER_P(HasMessage, text, "fails with \"" + std::string(text) + "\"") {
  if (arg.has_value()) {
    *result_listener << "succeeds";
    return false;
  }
  *result_listener << "fails with \"" << arg.error().message() << "\"";
  return arg.error().message() == text;
}

}  // namespace kelvra::test
