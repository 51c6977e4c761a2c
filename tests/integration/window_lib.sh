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

# Pixels and colours at the window's dpi, which the caller keeps in $dpi: s UNITS is the pixel
# count of that many layout units.
s() { echo $((($1 * dpi + 48) / 96)); }
# expect_colours NAME "X Y #RRGGBB"...: the screen shows these colours at these points of the
# client area, in layout units, or in pixels when X starts with "@". Painting follows input and
# state changes by a moment, so the points are read again, a few times, until all match.
expect_colours() {
  local name=$1 i k px py want got all
  shift
  local points=()
  for i in "$@"; do
    read -r px py want <<<"$i"
    if [[ "$px" == @* ]]; then points+=("${px#@},$py"); else points+=("$(s "$px"),$(s "$py")"); fi
  done
  for ((k = 0; k < 20; k++)); do
    all="$(probe pixels "${points[@]}")"
    local matched=1
    for i in "${!points[@]}"; do
      read -r px py want <<<"${@:$((i + 1)):1}"
      [[ "$(sed -n "s/^${points[$i]}=//p" <<<"$all")" == "$want" ]] || matched=0
    done
    ((matched)) && break
  done
  for i in "${!points[@]}"; do
    read -r px py want <<<"${@:$((i + 1)):1}"
    got="$(sed -n "s/^${points[$i]}=//p" <<<"$all")"
    check "$dpi dpi, $name: colour at ($px, $py)" "$got" "$want"
  done
}
# ring_contrast NAME "X Y" "X Y": the focus ring's colour at the first point (layout units)
# stands out at least 3:1 (WCAG 2.1 contrast ratio) from the fill at the second.
ring_contrast() {
  local colours ring="" fill="" k
  for ((k = 0; k < 3; k++)); do
    [[ -n "$ring" && -n "$fill" ]] && break
    colours="$(probe pixels "$(s ${2% *}),$(s ${2#* })" "$(s ${3% *}),$(s ${3#* })")"
    ring="$(sed -n '1s/.*=#//p' <<<"$colours")"
    fill="$(sed -n '2s/.*=#//p' <<<"$colours")"
  done
  if python3 "$repo/tests/integration/contrast.py" "${ring:-000000}" "${fill:-000000}" 3; then
    pass
  else
    failcase "$dpi dpi, $1: focus ring contrast" "#$ring on #$fill"
  fi
}
