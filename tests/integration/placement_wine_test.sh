#!/usr/bin/env bash
# Where the window opens, under Xvfb + wine64: centred in the work area of the monitor that holds
# the pointer, inside it even when the window is larger. Xvfb has one monitor and no taskbar, so
# tests/integration/work_area.py plays one: it takes a strip off the left and the top of the
# screen (Wine reads the work area from the root window), and the pointer is moved about before
# each start. Which of several monitors holds the pointer cannot be shown: Wine under Xvfb has
# one; that choice is the table test of centredIn. Nothing is attached; the window settles in
# "Ожидаем прибор".
set -u
source "$(dirname "$0")/lib.sh"
source "$repo/scripts/wine/lib.sh"
source "$(dirname "$0")/window_lib.sh"
bar="" program=""
trap '[[ -n "$program" ]] && kill "$program" 2>/dev/null
      [[ -n "$bar" ]] && kill "$bar" 2>/dev/null && wait "$bar" && wine_anew
      set_dpi 96; rm -rf "$scratch"' EXIT
if [[ -z "${KELVRA_WINE_DISPLAY:-}" ]]; then
  failcase "a display" "KELVRA_WINE_DISPLAY is not set: scripts/test starts Xvfb"
  finish
  exit 1
fi
if ! wine_prefix_init >"$scratch/prefix.log" 2>&1; then
  failcase "wine prefix" "$(tail -n 5 "$scratch/prefix.log")"
  finish
  exit 1
fi

# Wine reads the work area when its wineserver starts: stopped, the next program starts anew.
wine_anew() {
  timeout 60 wineserver -k >/dev/null 2>&1
  timeout 60 wineserver -w >/dev/null 2>&1
}
# start NAME: the program, until its window has settled and is read.
start() {
  wine64 "$windows" -catalog 'Z:\nonexistent\catalog.json' >"$out" 2>"$err" &
  program=$!
  wait_text $status "Ожидаем прибор" 60000 "$1: the window settles in \"Ожидаем прибор\""
  report
}
# stop NAME: closed, and ended.
stop() {
  probe command 104 >/dev/null || failcase "$1: the probe sends the close command"
  ended "$1: the close command ends the program"
  program=""
}
# placed NAME DPI "L,T,R,B": the window lies centred in that work area, at its left or top
# edge where it is larger, and never beyond it to the left or top.
placed() {
  local name=$1 dpi=$2 l t r b w h x y
  IFS=, read -r l t r b <<<"$3"
  w=$(((512 * dpi + 48) / 96)) h=$(((390 * dpi + 48) / 96))
  x=$((l + ((r - l - w) / 2 > 0 ? (r - l - w) / 2 : 0)))
  y=$((t + ((b - t - h) / 2 > 0 ? (b - t - h) / 2 : 0)))
  check "$name: the window's place" "$(field window)" "$x,$y,$((x + w)),$((y + h))"
}

# --- no taskbar: the whole screen --------------------------------------------------------------
set_dpi 96
xdo mousemove 900 700
start "whole screen"
check "whole screen: one monitor" "$(field monitors)" 1
check "whole screen: the work area is the screen" "$(field workarea)" "0,0,$(field screen)"
placed "whole screen" 96 "$(field workarea)"
stop "whole screen"

# --- a taskbar on the left and a bar along the top ----------------------------------------------
python3 "$repo/tests/integration/work_area.py" "$KELVRA_WINE_DISPLAY" 62 40 1156 904 >"$scratch/bar" 2>&1 &
bar=$!
for ((i = 0; i < 100; i++)); do grep -q '^set' "$scratch/bar" && break; sleep 0.1; done
grep -q '^set' "$scratch/bar" || failcase "the work area is set" "$(cat "$scratch/bar")"
wine_anew
want="62,40,1218,944"
for dpi in 96 144 288; do
  set_dpi "$dpi"
  for pointer in "5 5" "1270 1000" "640 512"; do
    name="$dpi dpi, taskbar left and top, pointer at $pointer"
    xdo mousemove $pointer
    start "$name"
    check "$name: the work area Wine reports" "$(field workarea)" "$want"
    placed "$name" "$dpi" "$want"
    [[ $dpi == 96 && "$pointer" == "640 512" ]] && shot "placement-taskbar-${dpi}dpi"
    stop "$name"
  done
done
kill "$bar" && wait "$bar" 2>/dev/null
bar=""
wine_anew

finish
