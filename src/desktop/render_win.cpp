// Rendering: the updater's state, read once per tick, applied to the controls, and the keyboard
// focus kept on a button that can be pressed.
#include <string>
#include <utility>

#include "desktop/flash_signals.h"
#include "desktop/progress.h"
#include "desktop/text_fit.h"
#include "desktop/theme.h"
#include "desktop/window_win.h"

namespace kelvra {

void winDesktop::render() {
  if (const HWND focused = ::GetFocus();
      fieldOf(focused) != ControlField::none && ::IsWindowEnabled(focused)) {
    lastFocus_ = focused;
  }
  // The choice and the view from one moment: read apart, a check that ends in between showed
  // the choice still disabled beside an enabled "Проверить", and the focus went astray.
  const DesktopState state = updater_.desktopState();
  const DeviceChoice& choice = state.choice;
  const view& v = state.current;
  HWND chooser = controls_[ControlField::deviceChoice];
  // Only a changed text is set and repainted, so an idle window paints nothing. An owner-drawn
  // button is not always repainted for a new text: one that stayed disabled from "0 из 0" to
  // "1 из 1" still showed the old one.
  if (std::wstring text = wide(choice.text); text != choiceText_) {
    ::SetWindowTextW(chooser, text.c_str());
    choiceText_ = std::move(text);
    choiceLabel_ = choice.text;
    ::InvalidateRect(chooser, /*rect=*/nullptr, /*erase=*/FALSE);
  }
  EnabledButtons enabled = enabled_;
  enabled.deviceChoice = choice.enabled;
  const bool changed = v.revision != revision_;
  desktopContent c;
  bool ended = false;  // an update ended with this view
  if (changed) {
    revision_ = v.revision;
    c = desktopView(v);
    renderProgress(c.progress, c.success);
    const FlashSignals signals = flashSignals(v);
    guard_.apply(signals);
    ended = flashEnded(shownSignals_, signals);
    shownSignals_ = signals;
    if (c.connected != connected_) {
      connected_ = c.connected;  // the connection label's colours follow it
      const RECT badge = pixels(badgeBox);
      ::InvalidateRect(window_, &badge, /*erase=*/FALSE);
    }
    const std::pair<ControlField, const std::string*> texts[] = {
        {ControlField::serial, &c.serial},         {ControlField::pid, &c.pid},
        {ControlField::installed, &c.installed},   {ControlField::available, &c.available},
        {ControlField::connection, &c.connection},
    };
    for (const auto& [field, text] : texts) {
      ::SetWindowTextW(controls_[field], wide(*text).c_str());
    }
    detail_ = c.detail;
    copyText_ = copiedText(c);
    renderDetail();
    enabled.check = c.canCheck;
    enabled.update = c.canUpdate;
    enabled.close = c.canClose;
    enabled.minimize = true;
  }
  if (!enabledSet_ || enabled != enabled_ || changed) {
    enabled_ = enabled;
    enabledSet_ = true;
    for (const ControlField field : buttonFields) {
      ::EnableWindow(controls_[field], enabled.of(field) ? TRUE : FALSE);
    }
    keepFocus();
  }
  // The status goes last. Other programs read the texts while they are being set (a screen
  // reader, the tests' probe): set first, the settled status once stood beside the badge of the
  // view before, "Ожидаем USB" next to an attached device. Whoever sees this status sees the
  // rest of its view too.
  if (changed) ::SetWindowTextW(controls_[ControlField::status], wide(c.status).c_str());
  if (ended) announceEnd(c.status, c.success);
}

// The detail label shows whole lines in its box and ends a longer text with "…"; the label is
// made exactly as high as its lines, so no line is ever cut through its glyphs.
void winDesktop::renderDetail() {
  HWND label = controls_[ControlField::detail];
  RECT placed = {};
  ::GetWindowRect(label, &placed);
  ::MapWindowPoints(/*from=*/nullptr, window_, reinterpret_cast<POINT*>(&placed), 2);
  const StatusLayout layout = statusLayout(success_, progress_);
  const RECT box = pixels(layout.detail);
  const FittedLabel fitted =
      fitLabel(detail_, fontFace(), dpi_, box.right - box.left, box.bottom - box.top);
  const int height = fitted.lines * fitted.lineHeight;
  if (placed.left != box.left || placed.top != box.top || placed.right != box.right ||
      placed.bottom != box.top + height) {
    ::MoveWindow(label, box.left, box.top, box.right - box.left, height, /*repaint=*/TRUE);
  }
  // The label paints the fitted lines; its own text, what every reader of it gets, stays whole.
  if (fitted.text != shownDetail_) {
    shownDetail_ = fitted.text;
    ::InvalidateRect(label, /*rect=*/nullptr, /*erase=*/FALSE);
  }
  if (detail_ != detailText_) {
    ::SetWindowTextW(label, wide(detail_).c_str());
    detailText_ = detail_;
  }
}

void winDesktop::renderProgress(const desktopProgress& p, bool success) {
  if (p.step == progress_.step && p.percent == progress_.percent && success == success_) return;
  const bool moves = movesStatus(success_, progress_, success, p);
  const AnimationChange change = animationChange(progress_, p);
  // Stored first: the status label takes its colour from them (labelStyle) when repainted.
  success_ = success;
  progress_ = p;
  if (moves) {
    const StatusLayout placed = statusLayout(success, p);
    HWND status = controls_[ControlField::status];
    const RECT r = pixels(placed.status);
    ::MoveWindow(status, r.left, r.top, r.right - r.left, r.bottom - r.top, /*repaint=*/TRUE);
  }
  if (change == AnimationChange::start) {
    progressOffset_ = 0;
    // Without the timer the segment stands still; the rest of the window works on.
    (void)::SetTimer(window_, animationTimer, animationPeriodMs, /*proc=*/nullptr);
  } else if (change == AnimationChange::stop) {
    ::KillTimer(window_, animationTimer);
  }
  const ProgressLabels labels = progressLabels(p);
  HWND step = controls_[ControlField::stepLabel];
  HWND percent = controls_[ControlField::percentLabel];
  ::ShowWindow(step, labels.stepShown ? SW_SHOWNA : SW_HIDE);
  ::ShowWindow(percent, labels.percentShown ? SW_SHOWNA : SW_HIDE);
  if (labels.stepShown) ::SetWindowTextW(step, wide(labels.step).c_str());
  if (labels.percentShown) ::SetWindowTextW(percent, wide(labels.percent).c_str());
  renderProgressBar(p, labels.step);
  const RECT area = pixels(progressArea);
  ::InvalidateRect(window_, &area, /*erase=*/FALSE);
}

void winDesktop::animateProgress() {
  if (!animates(progress_)) return;
  progressOffset_ = nextOffset(progressOffset_);
  // The progress control covers the track and paints it.
  ::InvalidateRect(controls_[ControlField::progressBar], /*rect=*/nullptr, /*erase=*/FALSE);
}

ControlField winDesktop::fieldOf(HWND control) const {
  if (control == nullptr) return ControlField::none;
  for (const ControlField field : buttonFields) {
    if (const auto found = controls_.find(field);
        found != controls_.end() && found->second == control) {
      return field;
    }
  }
  return ControlField::none;
}

void winDesktop::keepFocus() {
  if (window_ == nullptr || ::GetActiveWindow() != window_ || ::IsIconic(window_)) return;
  const HWND focusedWindow = ::GetFocus();
  const ControlField focused = fieldOf(focusedWindow);
  const ControlField target = focusTarget(focused, fieldOf(lastFocus_), enabled_);
  if (target == ControlField::none) {
    // Nothing can be pressed while work runs: the window keeps the keyboard meanwhile.
    if (focusedWindow == nullptr || focused != ControlField::none) ::SetFocus(window_);
    return;
  }
  if (target != focused) ::SetFocus(controls_[target]);
}

}  // namespace kelvra
