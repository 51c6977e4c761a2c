// -flash: the catalog check for every connected device, and the flash of each one the check
// finds "ready", from the command line. Every device gets an updater of its own, pinned to it,
// and runs the window's sequence through it: updater::check, then updater::startFlash, whose
// task is updater::flash and flashDevice. The command only selects the devices, starts them,
// reports what their updaters publish and stops them on an interrupt.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/station.h"
#include "base/context.h"
#include "base/error.h"
#include "base/http.h"
#include "device/diagnosis.h"
#include "device/discovery.h"
#include "firmware/catalog_source.h"
#include "workflow/firmware_cache.h"
#include "workflow/updater.h"
#include "workflow/view.h"

namespace kelvra {

struct FlashRequest {
  std::string serial;  // only the device of this serial number
  bool all = false;    // every selected device, in parallel; else at most one
  // The station: every device as it is plugged in, until interrupted.
  bool watch = false;
};

struct FlashSettings {
  // The window's deadline and timing unless a test shortens them.
  Context::Clock::duration flashDeadline = UpdaterOptions{}.flashDeadline;
  FlashTiming flash;
  // Called on the publishing thread with each view of a device's updater, before it is
  // reported; tests interrupt the command at a chosen moment from here.
  std::function<void(const device&, const view&)> onView;
  // Told on the command's thread when the first device's update begins (true) and when the last
  // one's ends (false): the PC is to stay awake and its session is not to end meanwhile.
  std::function<void(bool)> updating;
  // How often the station looks for devices plugged in or out.
  Context::Clock::duration scanPeriod = std::chrono::milliseconds(250);
  FirmwareCacheLimits cache;
};

// Where the command writes: JSON lines, or lines of a terminal redrawn in place.
struct FlashOutput {
  bool json = true;
  std::function<Status(std::string_view)> write;
  std::function<Status(std::span<const std::string> lines, std::size_t previous)> redraw;
};

// What a device's run left it as, for the summary.
inline constexpr std::string_view stateUpdated = "updated";
inline constexpr std::string_view stateNotNeeded = "not-needed";
inline constexpr std::string_view stateFailed = "failed";
inline constexpr std::string_view stateUnchanged = "unchanged";  // interrupted, nothing written
inline constexpr std::string_view stateImageWritten =
    "image-written";  // interrupted after UPDATE.BIN
// The device confirmed its new firmware, but its clock could not be set: installed, and yet
// not the whole update.
inline constexpr std::string_view stateClockNotSet = "installed-clock-not-set";

// One line of the terminal: serial, PID, versions, the stage with its percentage, and the
// message once the device's run has ended.
[[nodiscard]] std::string flashLine(const device& dev, const view& v);
// One event as a JSON object on a line.
[[nodiscard]] std::string flashEventJSON(const device& dev, const view& v);
// The station's events beside the views: "connected", "disconnected", "retry" (with its note).
[[nodiscard]] std::string stationEventJSON(const device& dev, std::string_view event,
                                           std::string_view message = {});

class FlashCommand {
 public:
  // The clients `network` names must outlive the command.
  FlashCommand(catalogSource source, scanVolumes scan, const HttpClients& network,
               FlashRequest request, FlashSettings settings = {});
  ~FlashCommand();
  FlashCommand(const FlashCommand&) = delete;
  FlashCommand& operator=(const FlashCommand&) = delete;

  // Runs the command to its end: the exit status, 0 when every selected device was updated or
  // needed nothing, 1 otherwise (the station: 0 when no device failed, one stopped before its
  // write not counting); an error of the command itself (no device, several without
  // -all) before anything was started. When the output fails (a pipe whose reader has gone),
  // the devices are stopped as by an interrupt and the error is the output's.
  [[nodiscard]] Result<int> run(FlashOutput& output);
  // From any thread: no device starts a flash any more, and the flashes under way stop; one
  // writing UPDATE.BIN finishes that write first, as the write itself is never cut short.
  void interrupt();

 private:
  struct Course {
    device dev;
    view last;
    bool flashStarted = false;
    bool writeBegun = false;
    bool imageWritten = false;       // the write went through to its read-back
    bool firmwareConfirmed = false;  // the device answered with the new firmware
    bool flashEnded = false;
    // The interrupt came before the device's run had ended: how it ended is the stop's doing.
    bool stopped = false;
    bool ended = false;      // its run's last view is recorded
    bool finished = false;   // the device's thread is done with it
    std::size_t index = 0;   // its place in courses_ and on the terminal
    std::string shown;       // the last line written for it
    std::string note;        // a retry under way, shown after the line until the next view
    bool lineFinal = false;  // its run's last view is drawn
    std::jthread thread;
  };
  enum class EventKind { view, connected, disconnected, retry };
  struct Event {
    Course* course;
    EventKind kind = EventKind::view;
    view v;
    std::string note;
    bool last = false;  // the view that ends the device's run
  };

  void runDevice(Course& c);
  void record(Course& c, const view& v);
  // Under the lock: a course for the device, its thread started.
  void startLocked(device dev);
  // The station's scan: devices that arrived start, those that left are told.
  void watchOnce();
  [[nodiscard]] std::string totalsLine() const;
  [[nodiscard]] std::string_view stateOf(const Course& c) const;
  [[nodiscard]] std::string summaryJSON() const;
  [[nodiscard]] std::string summaryText() const;
  // "serial  PID pid: state" for each device.
  [[nodiscard]] std::string stateLines() const;
  [[nodiscard]] int exitStatus() const;

  const catalogSource source_;
  const scanVolumes scan_;
  const HttpClients network_;
  const FlashRequest request_;
  const FlashSettings settings_;

  FirmwareCache cache_;
  Context stopping_;  // cancelled by the first interrupt
  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  bool interrupted_ = false;
  // A deque: a course keeps its place while the station adds more, and its thread holds it.
  std::deque<Course> courses_;
  std::vector<Event> events_;
  StationRoster roster_;  // the station's thread alone
};

// The volumes -devices looks at: the test build's list when given, else the machine's.
[[nodiscard]] Result<std::vector<LabelledVolume>> labelledVolumes();

// -flash with the machine's volumes and the shared HTTP clients, Ctrl+C handled as the
// command asks: the process exit status.
[[nodiscard]] int runFlashCommand(const catalogSource& source, const FlashRequest& request,
                                  bool json);

}  // namespace kelvra
