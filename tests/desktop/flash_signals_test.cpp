/*
 * Pins down what flashSignals derives from a view: whether an update counts as running, the
 * taskbar state and its percentage. Each row of one table is built into a view, passed through
 * flashSignals and compared with the expected result field by field. No state is carried from one
 * row to the next, so a row can be added or moved without touching the others.
 */
#include "desktop/flash_signals.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "workflow/view.h"

namespace kelvra {
namespace {

// A negative size leaves the target unset, while 0 makes a target whose size is 0. Writing expects
// an indeterminate taskbar for both, but they reach flashSignals as different views, so the two
// must not be merged here.
view viewOf(Phase phase, bool busy, std::int64_t written, std::int32_t size) {
  view v;
  v.phase = phase;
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
    Phase phase;
    bool busy;
    std::int64_t written;
    std::int32_t size;
    FlashSignals want;
  };
  // The phase decides, not the busy flag: searching, checking and no phase at all are busy here
  // yet expect the default signals. A percentage is truncated: 65536 × 100 / 442368 = 14.8 gives
  // 14. An error expects 100 both with 65536 bytes written and with none.
  const Case cases[] = {
      {"the first state, before any check", phaseNone, false, 0, noTarget, {}},
      // A check may end with the session: nothing on the device is half done.
      {"searching is busy but no update", phaseSearching, true, 0, noTarget, {}},
      {"checking is busy but no update", phaseChecking, true, 0, 442368, {}},
      {"ready", phaseReady, false, 0, 442368, {}},
      {"pending", phasePending, false, 0, 442368, {}},
      {"catalog error is no failed work", phaseCatalogError, false, 0, noTarget, {}},
      {"verifying", phaseVerifying, true, 0, 442368, {true, TaskbarState::indeterminate, 0}},
      {"writing at 0 bytes", phaseWriting, true, 0, 442368, {true, TaskbarState::normal, 0}},
      {"writing at 14 per cent",
       phaseWriting,
       true,
       65536,
       442368,
       {true, TaskbarState::normal, 14}},
      {"writing all of it", phaseWriting, true, 442368, 442368, {true, TaskbarState::normal, 100}},
      {"writing without a known size",
       phaseWriting,
       true,
       65536,
       0,
       {true, TaskbarState::indeterminate, 0}},
      {"writing without a target",
       phaseWriting,
       true,
       65536,
       noTarget,
       {true, TaskbarState::indeterminate, 0}},
      {"syncing", phaseSyncing, true, 442368, 442368, {true, TaskbarState::indeterminate, 0}},
      {"waiting for the device",
       phaseWaiting,
       true,
       0,
       442368,
       {true, TaskbarState::indeterminate, 0}},
      {"setting the clock",
       phaseClockSync,
       true,
       0,
       442368,
       {true, TaskbarState::indeterminate, 0}},
      {"clock from the network",
       phaseClockNtp,
       true,
       0,
       442368,
       {true, TaskbarState::indeterminate, 0}},
      {"clock from the PC", phaseClockPc, true, 0, 442368, {true, TaskbarState::indeterminate, 0}},
      {"success clears it", phaseSuccess, false, 442368, 442368, {}},
      {"an error in the middle of writing is all red",
       phaseError,
       false,
       65536,
       442368,
       {false, TaskbarState::error, 100}},
      {"an error without a device is red too",
       phaseError,
       false,
       0,
       noTarget,
       {false, TaskbarState::error, 100}},
      {"a busy view without a phase", phaseNone, true, 0, 442368, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FlashSignals got = flashSignals(viewOf(c.phase, c.busy, c.written, c.size));
    // Separate non-fatal checks, so one wrong row reports each field that differs and the later
    // rows still run.
    EXPECT_EQ(got.flashing, c.want.flashing);
    EXPECT_EQ(got.taskbar, c.want.taskbar);
    EXPECT_EQ(got.percent, c.want.percent);
  }
}

}  // namespace
}  // namespace kelvra
