/*
 * Turns a progress value into what the window shows, with no state of its own. A step of 0 means
 * no stage, and a negative percentage an unknown amount, which makes the segment slide; the
 * functions here share these two tests, so bar, labels and timer agree.
 */
#include "desktop/progress.h"

namespace kelvra {

bool animates(const desktopProgress& p) { return p.step != 0 && p.percent < 0; }

std::optional<ProgressSpan> filledSpan(const desktopProgress& p, int offset) {
  if (p.step == 0) return std::nullopt;
  const int width = progressTrack.right - progressTrack.left;
  ProgressSpan span;
  if (p.percent >= 0) {
    // The track is 460 units wide, so 14 per cent fills 64 of them, 26 to 90; at 0 both ends meet
    // and the check below returns nothing.
    span = {progressTrack.left, progressTrack.left + width * p.percent / 100};
  } else {
    const int travel = width - segmentLength;
    // Past the travel of 352 the offset counts back from the cycle of 704: 360 gives 344, a span
    // from 370 to 478.
    const int along = offset <= travel ? offset : offsetCycle - offset;
    span = {progressTrack.left + along, progressTrack.left + along + segmentLength};
  }
  if (span.left >= span.right) return std::nullopt;
  return span;
}

AnimationChange animationChange(const desktopProgress& before, const desktopProgress& after) {
  const bool was = animates(before);
  const bool is = animates(after);
  if (was == is) return AnimationChange::none;
  return is ? AnimationChange::start : AnimationChange::stop;
}

ProgressLabels progressLabels(const desktopProgress& p) {
  ProgressLabels labels;
  labels.stepShown = p.step != 0;
  labels.percentShown = p.step != 0 && p.percent >= 0;
  if (labels.stepShown) labels.step = "Этап " + std::to_string(p.step) + " из 3";
  if (labels.percentShown) labels.percent = std::to_string(p.percent) + "%";
  return labels;
}

StatusLayout statusLayout(bool success, const desktopProgress& p) {
  const int left = success ? successStatusLeft : statusLeft;
  StatusLayout layout;
  layout.status = {left, 248, progressTrack.right, 248 + 23};
  // Without a stage the detail has the room down to the buttons (at 338) for long messages;
  // with one, it stops above the stage line (at 297).
  layout.detail = {left, 275, progressTrack.right, p.step == 0 ? 336 : 295};
  layout.statusColor = success ? &Palette::success : &Palette::text;
  return layout;
}

bool movesStatus(bool successBefore, const desktopProgress& before, bool successAfter,
                 const desktopProgress& after) {
  // These are the only inputs statusLayout looks at: going from stage 1 to 2 moves nothing.
  return successBefore != successAfter || (before.step != 0) != (after.step != 0);
}

}  // namespace kelvra
