// The stage line, the percentage and the progress bar under the status, and the success layout
// of the status and detail texts: what to show and where, decided here so that the window code
// only applies it. Positions are layout units.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/layout.h"
#include "desktop/palette.h"
#include "workflow/view.h"

namespace kelvra {

inline constexpr winRect progressTrack = {26, 320, 486, 326};
// Repainted whenever the progress or the success layout changes: status, detail, the stage and
// percentage labels, the bar and the success icon.
inline constexpr winRect progressArea = {26, 248, 486, 327};
inline constexpr int segmentLength = 108;
// Twice the distance the segment can travel: the offset runs there and back in one cycle.
inline constexpr int offsetCycle = 2 * (progressTrack.right - progressTrack.left - segmentLength);
inline constexpr int offsetStep = 12;
inline constexpr unsigned animationPeriodMs = 40;

// The success icon, left of the status text, which moves right to make room for it.
inline constexpr int statusLeft = 26;
inline constexpr int successStatusLeft = 50;
inline constexpr int successIconX = 26;
inline constexpr int successIconY = 249;
inline constexpr int successIconSize = 18;

// Whether the sliding segment runs: a stage is shown without a known amount.
[[nodiscard]] bool animates(const desktopProgress& p);

// The filled part of the track, from left to right in layout units; nothing when no stage is
// shown or nothing is filled (0 per cent). `offset` places the sliding segment.
struct ProgressSpan {
  int left = 0;
  int right = 0;
  friend bool operator==(const ProgressSpan&, const ProgressSpan&) = default;
};
[[nodiscard]] std::optional<ProgressSpan> filledSpan(const desktopProgress& p, int offset);

// The segment's next position, one animation step on.
[[nodiscard]] constexpr int nextOffset(int offset) { return (offset + offsetStep) % offsetCycle; }

enum class AnimationChange { none, start, stop };
// What happens to the animation timer when the shown progress goes from `before` to `after`.
[[nodiscard]] AnimationChange animationChange(const desktopProgress& before,
                                              const desktopProgress& after);

// The stage and percentage labels: shown or hidden, and their texts when shown.
struct ProgressLabels {
  bool stepShown = false;
  bool percentShown = false;
  std::string step;     // "Этап 2 из 3"
  std::string percent;  // "14%"
  friend bool operator==(const ProgressLabels&, const ProgressLabels&) = default;
};
[[nodiscard]] ProgressLabels progressLabels(const desktopProgress& p);

// Where the status and detail labels go and the colour of the status text. The success layout
// leaves room for the icon; a shown stage line must not be covered by the detail text.
struct StatusLayout {
  winRect status;
  winRect detail;
  PaletteColor statusColor = nullptr;
  friend bool operator==(const StatusLayout&, const StatusLayout&) = default;
};
[[nodiscard]] StatusLayout statusLayout(bool success, const desktopProgress& p);
// Whether going from one shown state to the other moves the status and detail labels.
[[nodiscard]] bool movesStatus(bool successBefore, const desktopProgress& before, bool successAfter,
                               const desktopProgress& after);

}  // namespace kelvra
