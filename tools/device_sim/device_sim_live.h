// A simulated device that answers by itself: a thread of its own watches the settings folder
// and, when an UPDATE.BIN has appeared and stayed unchanged for a while, takes it, may reboot,
// installs it and reports in UPDATE.TXT, as the device's firmware would while the program
// waits. Scripted misbehaviours let tests show what the program does when a device misleads it.
//
// What the device has done so far is kept as a list of events; tests wait for an event with a
// deadline instead of sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "device_sim.h"

namespace kelvra::sim {

// The result a device writes when UPDATE.BIN fails its own checks.
inline constexpr std::string_view brokenImageResult = "Неверный файл прошивки";

struct Reboot {
  // How long the volumes stay out of the scanner's sight.
  std::chrono::milliseconds away{50};
  // Where the folders are when the device comes back; both empty: where they were.
  std::string setsRoot{};
  std::string dataRoot{};
};

// A SETTINGS.TXT line the device sets (Device::setSettingsLine) of its own accord.
struct SettingsRewrite {
  enum class When {
    // Just before the report is written: whatever the program does after seeing the report
    // already meets the rewritten file.
    beforeReport,
    // After the report, once SETTINGS.TXT holds other bytes than when the report was written
    // and they have stayed so for the settle time: it answers the program's own rewrite (the
    // clock step), one rewrite only.
    afterNextChange,
  };
  std::string line;  // "KEY=VALUE"
  When when = When::beforeReport;
};

struct LiveOptions {
  // How often the folder is looked at, and how long UPDATE.BIN (or, when watched, SETTINGS.TXT)
  // must stay unchanged in size and time before the device reads it.
  std::chrono::milliseconds pollPeriod{5};
  std::chrono::milliseconds settle{200};
  // With a cue, a stable UPDATE.BIN is looked at only after cue() (each cue lets one image
  // through): a test that knows the program has finished writing says so, and the device
  // cannot take the file from under the program's read-back or its re-save of SETTINGS.TXT.
  // A test running the whole flash sequence can cue from the scanner it hands the program,
  // at the first scan after the re-save (the first poll for the answer).
  bool waitForCue = false;

  std::optional<Reboot> reboot{};
  ReportFormat format{};

  // Misbehaviours, one each.
  bool ignoresImage = false;     // never answers: UPDATE.BIN stays, nothing changes
  std::string refusal{};         // not empty: reports this result and keeps the old version
  std::string shownCRC{};        // not empty: the CRC marker shows this instead of the image's
  bool keepsOldVersion = false;  // reports success but goes on showing the old version
  bool keepsBIN = false;         // leaves UPDATE.BIN in place after answering
  std::optional<SettingsRewrite> rewritesSettings{};
};

enum class LiveEvent {
  sawImage,         // UPDATE.BIN has been stable for the settle time
  ignoredImage,     // ignoresImage: the device will not look at this file again
  refusedImage,     // it failed the device's checks (detail: why)
  tookImage,        // detail: "PID <pid> version <version> CRC <crc>"
  wentAway,         // the volumes left the scanner
  installed,        // detail: "version <version> CRC <crc>"
  moved,            // detail: the new settings root and data root
  cameBack,         // the volumes are in the scanner again
  removedImage,     // UPDATE.BIN deleted
  rewroteSettings,  // detail: the line set
  reported,         // UPDATE.TXT written; detail: the result
  failed,           // a file operation failed (detail: the error); the image is given up
  finished,         // done with this image; the device waits for the next one
};

// "saw-image", "took-image", ...: the names the command line prints.
[[nodiscard]] std::string_view eventName(LiveEvent event);

struct LiveRecord {
  LiveEvent event;
  std::string detail;
  friend bool operator==(const LiveRecord&, const LiveRecord&) = default;
};

using LiveHistory = std::vector<LiveRecord>;

// Plays one device until destroyed. Each UPDATE.BIN is handled once: a new one is looked at
// only after the old one has gone from the folder.
class LiveDevice {
 public:
  // Called on the device's thread as each event happens, before it enters the history and
  // before the device goes on: a test can look at the files or the scanner at that point.
  using Observer = std::function<void(const LiveRecord&)>;

  LiveDevice(Device device, LiveOptions options, Observer observer = {});
  // Stops the device's thread and waits for it; a device away at that moment shows again.
  ~LiveDevice();
  LiveDevice(const LiveDevice&) = delete;
  LiveDevice& operator=(const LiveDevice&) = delete;

  [[nodiscard]] const Device& device() const { return device_; }
  [[nodiscard]] scanVolumes scanner() const { return device_.scanner(); }

  // Lets one stable UPDATE.BIN through when the options ask for a cue.
  void cue();

  [[nodiscard]] LiveHistory history() const;
  // Blocks until `ready(history)` holds (true) or the context ends (false).
  bool waitUntil(const Context& context,
                 const std::function<bool(const LiveHistory&)>& ready) const;
  // Blocks until the event has happened `count` times in all.
  bool waitFor(const Context& context, LiveEvent event, std::size_t count = 1) const;

 private:
  struct Watch;
  void run(const std::stop_token& stop);
  void pollSettings(const Context& context, Watch& watch);
  // One image from the first look to the report (and, when armed, the settings watch).
  void answer(const Context& context, Watch& watch);
  void record(LiveEvent event, std::string detail = {});

  const Device device_;
  const LiveOptions options_;
  const Observer observer_;

  mutable std::mutex lock_;
  mutable std::condition_variable_any changed_;
  LiveHistory history_;
  std::size_t cues_ = 0;

  std::jthread thread_;  // last: started once everything it uses exists, joined first
};

}  // namespace kelvra::sim
