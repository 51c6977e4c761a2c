/*
 * Checks the arithmetic and decisions behind the progress display: the filled part of the track,
 * the sliding segment's offset, when its animation starts or stops, the stage labels and the place
 * of the status text. The functions under test get their state as arguments, so each table row
 * stands alone. A desktopProgress carries a step, where 0 means no stage, and a percentage, where
 * -1 means the amount is unknown.
 */
#include "desktop/progress.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "desktop/layout.h"
#include "workflow/view.h"

namespace kelvra {
namespace {

TEST(ProgressTest, FilledSpanFollowsThePercentageOrTheSlidingOffset) {
  struct Case {
    const char* name;
    desktopProgress progress;
    int offset;
    std::optional<ProgressSpan> span;
  };
  // The track runs from 26 to 486, 460 wide. At 14 per cent, 460 × 14 / 100 = 64.4 is cut to 64,
  // so the fill ends at 26 + 64 = 90. The segment is 134 - 26 = 108 wide and can travel 460 - 108
  // = 352. Past that the offset counts back: 353 puts it 704 - 353 = 351 from the left end, at
  // 377.
  const Case cases[] = {
      {"no stage: no bar", {0, 50}, 0, std::nullopt},
      {"success looks like no stage", {0, -1}, 200, std::nullopt},
      {"0 per cent: only the empty track", {2, 0}, 0, std::nullopt},
      {"14 per cent", {2, 14}, 0, ProgressSpan{26, 90}},
      {"the offset does not move a measured bar", {2, 14}, 300, ProgressSpan{26, 90}},
      {"100 per cent fills the track", {2, 100}, 0, ProgressSpan{26, 486}},
      {"segment at the left end", {1, -1}, 0, ProgressSpan{26, 134}},
      {"segment at its right end", {3, -1}, 352, ProgressSpan{378, 486}},
      {"one past the right end starts the way back", {3, -1}, 353, ProgressSpan{377, 485}},
      {"the last offset before the cycle ends", {3, -1}, 703, ProgressSpan{27, 135}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filledSpan(c.progress, c.offset), c.span) << c.name;
  }
}

TEST(ProgressTest, OffsetRunsInStepsOfTwelveRoundTheCycle) {
  EXPECT_EQ(offsetCycle, 704);
  EXPECT_EQ(nextOffset(0), 12);
  EXPECT_EQ(nextOffset(696), 4);  // 708 wraps: successive cycles are shifted
  // Every offset the animation reaches keeps the segment inside the track.
  int offset = 0;
  // Steps of 12 round a cycle of 704 visit each multiple of 4 below it, 176 offsets, before they
  // repeat, so 2000 steps cover the whole pattern more than eleven times.
  for (int i = 0; i < 2000; ++i) {
    const auto span = filledSpan({2, -1}, offset);
    // The span is dereferenced below, so an empty one has to end the test here.
    ASSERT_TRUE(span.has_value()) << offset;
    EXPECT_GE(span->left, progressTrack.left) << offset;
    EXPECT_LE(span->right, progressTrack.right) << offset;
    EXPECT_EQ(span->right - span->left, segmentLength) << offset;
    offset = nextOffset(offset);
    ASSERT_LT(offset, offsetCycle);
  }
}

TEST(ProgressTest, AnimationStartsAndStopsOnlyWhenTheAmountBecomesUnknownOrKnown) {
  struct Case {
    const char* name;
    desktopProgress before, after;
    AnimationChange change;
  };
  // The segment slides only while a stage is shown and its percentage is unknown. Step 0 with -1
  // is therefore still idle, and going from stage 2 to 3 with both unknown expects no second
  // start.
  const Case cases[] = {
      {"idle stays idle", {0, 0}, {0, -1}, AnimationChange::none},
      {"verifying starts it", {0, 0}, {1, -1}, AnimationChange::start},
      {"writing with a size does not", {1, -1}, {2, 14}, AnimationChange::stop},
      {"writing to syncing starts it", {2, 100}, {2, -1}, AnimationChange::start},
      {"syncing to waiting keeps it running", {2, -1}, {3, -1}, AnimationChange::none},
      {"success stops it", {3, -1}, {0, -1}, AnimationChange::stop},
      {"a new percentage changes nothing", {2, 14}, {2, 29}, AnimationChange::none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(animationChange(c.before, c.after), c.change) << c.name;
  }
}

TEST(ProgressTest, LabelsShowTheStageAndAKnownPercentage) {
  struct Case {
    desktopProgress progress;
    ProgressLabels labels;
  };
  // 0 is a known percentage and gets its label, although filledSpan gives no bar for it; at step 0
  // even a 40 stays hidden.
  const Case cases[] = {
      {{0, -1}, {false, false, "", ""}},
      {{0, 40}, {false, false, "", ""}},
      {{1, -1}, {true, false, "Этап 1 из 3", ""}},
      {{2, 0}, {true, true, "Этап 2 из 3", "0%"}},
      {{2, 14}, {true, true, "Этап 2 из 3", "14%"}},
      {{3, -1}, {true, false, "Этап 3 из 3", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progressLabels(c.progress), c.labels) << c.progress.step << " " << c.progress.percent;
  }
}

TEST(ProgressTest, SuccessMovesStatusAndDetailRightAndColoursTheStatusGreen) {
  const StatusLayout idle = statusLayout(false, {0, -1});
  EXPECT_EQ(idle.status, (winRect{26, 248, 486, 271}));
  EXPECT_EQ(idle.detail, (winRect{26, 275, 486, 336}));
  // Long messages take the room down to the buttons, and no more.
  for (const ControlEntry& e : controlLayout()) {
    // 275 is where the detail text starts; the limit leaves out the buttons above it, which the
    // text cannot run into.
    if (e.button && e.box.top > 275) {
      EXPECT_LT(idle.detail.bottom, e.box.top) << e.text;
    }
  }
  EXPECT_EQ(ourPalette().*idle.statusColor, 0x182133U);

  const StatusLayout success = statusLayout(true, {0, -1});
  EXPECT_EQ(success.status, (winRect{50, 248, 486, 271}));
  EXPECT_EQ(success.detail, (winRect{50, 275, 486, 336}));
  EXPECT_EQ(ourPalette().*success.statusColor, 0x20744EU);

  // A shown stage line at y 297 is not covered by the detail text.
  const StatusLayout staged = statusLayout(false, {2, 14});
  EXPECT_EQ(staged.detail, (winRect{26, 275, 486, 295}));
  EXPECT_LE(staged.detail.bottom, 297);
}

TEST(ProgressTest, StatusMovesOnlyWhenSuccessOrAShownStageChanges) {
  struct Case {
    const char* name;
    bool successBefore;
    desktopProgress before;
    bool successAfter;
    desktopProgress after;
    bool moves;
  };
  // Either change alone is enough: leaving success moves the text with no stage on either side,
  // and a stage appearing moves it without success. From stage 1 to 2 the stage line stays shown,
  // so nothing moves.
  const Case cases[] = {
      {"entering success", false, {3, -1}, true, {0, -1}, true},
      {"the next check after success", true, {0, -1}, false, {0, -1}, true},
      {"a stage appears", false, {0, -1}, false, {1, -1}, true},
      {"the stage changes", false, {1, -1}, false, {2, 14}, false},
      {"the percentage changes", false, {2, 14}, false, {2, 28}, false},
      {"idle to idle", false, {0, 0}, false, {0, -1}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(movesStatus(c.successBefore, c.before, c.successAfter, c.after), c.moves) << c.name;
  }
}

}  // namespace
}  // namespace kelvra
