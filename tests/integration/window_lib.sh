# Driving and reading the updater's window under Wine, shared by the window tests and the demo:
# the window probe, real mouse and keyboard input through xdotool on KELVRA_WINE_DISPLAY, and
# screenshots. Needs lib.sh (check, failcase) and scripts/wine/lib.sh sourced first. `shots`,
# the folder of the screenshots, is build/test-screenshots/ unless set before.

windows="$win_exe"
probe="$repo/build/win64/window_probe.exe"
shots="${shots:-$repo/build/test-screenshots}"
mkdir -p "$shots"

# Control indexes in creation order; the buttons in their Tab order.
connection=1 serial=5 pid=6 installed=9 available=10 status=11 detail=12 stepLabel=13
percentLabel=14 minimize=15 close=16 chooser=17 checkButton=18 update=19
progressBar=20

# window_setup: for a test, the display, the firmware API service (api_service) and the Wine
# prefix that trusts the service's CA; without them the failure is counted and the test ends.
window_setup() {
  if [[ -z "${KELVRA_WINE_DISPLAY:-}" ]]; then
    failcase "a display" "KELVRA_WINE_DISPLAY is not set: scripts/test starts Xvfb"
    finish
    exit 1
  fi
  api_service
  # Its messages go into the test's log: a failure here happens before any window exists, and
  # only they tell what went wrong.
  if ! wine_prefix_init >"$scratch/prefix.log" 2>&1 ||
     ! wine_trust_ca "$ca/ca.pem" >>"$scratch/prefix.log" 2>&1; then
    failcase "wine prefix with the test CA" "$(tail -n 5 "$scratch/prefix.log")"
    finish
    exit 1
  fi
}
# service_config FILE: writes updater.json for the service to FILE and prints its Windows path.
service_config() {
  printf '{"catalog":"%s","catalog_channel":"test","catalog_public_key":"%s","catalog_protocol":"api-v1"}' \
    "$url" "$public_key" >"$1"
  wine64 winepath -w "$1" 2>/dev/null | tr -d '\r'
}

# set_dpi DPI: Wine's LogPixels for the programs started from now on.
set_dpi() {
  wine64 reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
}
xdo() { DISPLAY="$KELVRA_WINE_DISPLAY" xdotool "$@"; }
probe() {
  wine64 "$probe" "$@" 2>/dev/null | tr -d '\r'
  return "${PIPESTATUS[0]}"
}
# report: what the window shows now, read by field, child, text_of ... A probe that read nothing
# while the window was there (seen once in several runs) is asked again.
report() {
  local k status
  for ((k = 0; k < 3; k++)); do
    wine64 "$probe" window 10000 >"$scratch/seen" 2>"$scratch/probe.err"
    status=$?
    seen="$(tr -d '\r' <"$scratch/seen")"
    [[ -n "$seen" ]] && return 0
    # Into the test's log, so that the cause can be found.
    echo "probe window read nothing (status $status): $(head -c 500 "$scratch/probe.err")"
  done
  return 1
}
field() { sed -n "s/^$1=//p" <<<"$seen"; }
child() { grep "^child=$1 " <<<"$seen"; }
text_of() { child "$1" | sed 's/.* text=//'; }
enabled_of() { child "$1" | sed 's/.* enabled=\([01]\).*/\1/'; }
visible_of() { child "$1" | sed 's/.* visible=\([01]\).*/\1/'; }
rect_of() { child "$1" | sed 's/.* rect=\([-0-9,]*\) .*/\1/'; }
extent_of() { child "$1" | sed 's/.* extent=\([-0-9]*\) .*/\1/'; }
# fits INDEX NAME: the text of control INDEX is read and no wider than the control.
fits() {
  local l t r b e
  IFS=, read -r l t r b <<<"$(rect_of "$1")"
  e="$(extent_of "$1")"
  ((e >= 0 && e <= r - l)) && pass || failcase "$2" "text $e pixels wide in a control of $((r - l))"
}
# The screen point at the centre of control INDEX (from the last report).
centre() {
  local l t r b wl wt
  IFS=, read -r l t r b <<<"$(rect_of "$1")"
  IFS=, read -r wl wt _ <<<"$(field window)"
  echo "$((wl + (l + r) / 2)) $((wt + (t + b) / 2))"
}
click() {
  local x y
  read -r x y <<<"$(centre "$1")"
  move_to "$x" "$y"
  xdo click 1
}
# move_to X Y: the pointer to that screen point. xdotool's --sync waits for the pointer to
# move, which it never does when it is there already.
move_to() {
  [[ "$(xdo getmouselocation --shell | sed -n 's/^[XY]=//p' | tr '\n' ' ')" == "$1 $2 " ]] ||
    xdo mousemove --sync "$1" "$2"
}
# mouse_away: the pointer off the window, so that no button is hot.
mouse_away() {
  local l t r b
  IFS=, read -r l t r b <<<"$(field window)"
  move_to $((r + 40)) $((b + 40))
}
# check NAME GOT WANT
check() { [[ "$2" == "$3" ]] && pass || failcase "$1" "got  '$2'" "want '$3'"; }
# wait_text INDEX TEXT MS NAME: until control INDEX shows TEXT, or a failure named NAME.
wait_text() {
  probe wait-text "$1" "$2" "${3:-30000}" >/dev/null ||
    failcase "$4" "control $1 shows '$(probe wait-text "$1" "$2" 0)', want '$2'"
}
# shot NAME: the window as the screen shows it, to $shots/NAME.png; a picture of one colour
# (nothing of the window on it) fails.
shot() {
  local said colours k
  for ((k = 0; k < 3; k++)); do
    said="$(wine64 "$probe" screenshot "Z:${shots//\//\\}\\$1.png" 2>"$scratch/probe.err" | tr -d '\r')"
    colours="$(sed -n 's/^colours=//p' <<<"$said")"
    [[ -n "$colours" ]] && break
    echo "probe screenshot $1 read nothing: $(head -c 500 "$scratch/probe.err")"
  done
  ((${colours:-0} > 1)) && pass || failcase "screenshot $1 shows the window" "${colours:-no} colours"
}
# ended NAME: the program ($program) ends within 20 s of being told to close; should it not, the
# failure NAME says what the window showed, and the program is ended. Its exit status goes to
# $ended_status.
ended() {
  if ! probe wait-gone 20000 >/dev/null; then
    failcase "$1" "$(probe window 5000 | grep -E '^(focus|child=1[1-9] )')"
    kill "$program" 2>/dev/null
  fi
  wait "$program"
  ended_status=$?
}
