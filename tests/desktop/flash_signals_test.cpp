#include "desktop/flash_signals.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "workflow/view.h"

namespace kelvra {
namespace {

view viewOf(std::string phase, bool busy, std::int64_t written, std::int32_t size) {
  view v;
  v.phase = std::move(phase);
  v.busy = busy;
  v.written = written;
  if (size >= 0) {
    auto target = std::make_shared<release>();
    target->size = size;
    v.target = target;
  }
  return v;
}

TEST(FlashSignalsTest, EachPhaseGivesItsTaskbarStateAndWhetherAnUpdateRuns) {
  constexpr std::int32_t noTarget = -1;
  struct Case {
    const char* name;
    const char* phase;
    bool busy;
    std::int64_t written;
    std::int32_t size;
    FlashSignals want;
  };
  const Case cases[] = {
      {"the first state, before any check", "", false, 0, noTarget, {}},
      // A check may end with the session: nothing on the device is half done.
      {"searching is busy but no update", "searching", true, 0, noTarget, {}},
      {"checking is busy but no update", "checking", true, 0, 442368, {}},
      {"ready", "ready", false, 0, 442368, {}},
      {"pending", "pending", false, 0, 442368, {}},
      {"catalog error is no failed work", "catalog-error", false, 0, noTarget, {}},
      {"verifying", "verifying", true, 0, 442368, {true, TaskbarState::indeterminate, 0}},
      {"writing at 0 bytes", "writing", true, 0, 442368, {true, TaskbarState::normal, 0}},
      {"writing at 14 per cent", "writing", true, 65536, 442368, {true, TaskbarState::normal, 14}},
      {"writing all of it", "writing", true, 442368, 442368, {true, TaskbarState::normal, 100}},
      {"writing without a known size",
       "writing",
       true,
       65536,
       0,
       {true, TaskbarState::indeterminate, 0}},
      {"writing without a target",
       "writing",
       true,
       65536,
       noTarget,
       {true, TaskbarState::indeterminate, 0}},
      {"syncing", "syncing", true, 442368, 442368, {true, TaskbarState::indeterminate, 0}},
      {"waiting for the device",
       "waiting",
       true,
       0,
       442368,
       {true, TaskbarState::indeterminate, 0}},
      {"setting the clock", "clock-sync", true, 0, 442368, {true, TaskbarState::indeterminate, 0}},
      {"clock from the network",
       "clock-ntp",
       true,
       0,
       442368,
       {true, TaskbarState::indeterminate, 0}},
      {"clock from the PC", "clock-pc", true, 0, 442368, {true, TaskbarState::indeterminate, 0}},
      {"success clears it", "success", false, 442368, 442368, {}},
      {"an error in the middle of writing is all red",
       "error",
       false,
       65536,
       442368,
       {false, TaskbarState::error, 100}},
      {"an error without a device is red too",
       "error",
       false,
       0,
       noTarget,
       {false, TaskbarState::error, 100}},
      {"an unknown phase", "rebooting", true, 0, 442368, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FlashSignals got = flashSignals(viewOf(c.phase, c.busy, c.written, c.size));
    EXPECT_EQ(got.flashing, c.want.flashing);
    EXPECT_EQ(got.taskbar, c.want.taskbar);
    EXPECT_EQ(got.percent, c.want.percent);
  }
}

}  // namespace
}  // namespace kelvra
