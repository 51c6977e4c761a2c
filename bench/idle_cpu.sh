#!/usr/bin/env bash
# Processor time of the idle window under Wine: the x64 executable waits for a device (nothing
# attached) with its window shown, and its process's user + system time over SECONDS (default
# 60) is compared with the limit of 0.5 % of one core. The wineserver's time over the same span
# is printed beside it: it serves the window's timers and messages, and other Wine processes too.
# Runs under the display in KELVRA_WINE_DISPLAY, or an Xvfb of its own.
# Usage: bench/idle_cpu.sh (after a win64 build of KelvraUpdater.exe and window_probe.exe).
set -eu
repo="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${SECONDS_IDLE:-60}"
exe="$repo/build/win64/KelvraUpdater.exe"
probe="$repo/build/win64/window_probe.exe"
source "$repo/scripts/wine/lib.sh"
wine_env
program="" xvfb=""
cleanup() {
  [[ -n "$program" ]] && kill "$program" 2>/dev/null
  [[ -n "$xvfb" ]] && kill "$xvfb" 2>/dev/null
  return 0
}
trap cleanup EXIT
if [[ -z "${KELVRA_WINE_DISPLAY:-}" ]]; then
  for n in $(seq 90 99); do [[ -e /tmp/.X11-unix/X$n ]] || break; done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  for ((i = 0; i < 100; i++)); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
  export KELVRA_WINE_DISPLAY=":$n"
fi
export DISPLAY="$KELVRA_WINE_DISPLAY"
wine_prefix_init >/dev/null

# ticks PID: user + system time of a process so far, in clock ticks.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz="$(getconf CLK_TCK)"

wine64 "$exe" >/dev/null 2>&1 &
program=$!
wine64 "$probe" wait-text 11 "Ожидаем прибор" 60000 >/dev/null 2>&1 || {
  echo "the window did not settle in \"Ожидаем прибор\"" >&2
  exit 1
}
grep -qa 'KelvraUpdater.exe' "/proc/$program/cmdline" || {
  echo "process $program is not the updater" >&2
  exit 1
}
server="$(pgrep -x 'wineserver(64)?' | head -n 1 || true)"
before="$(ticks "$program")"
server_before="$([[ -n "$server" ]] && ticks "$server" || echo 0)"
start="$(date +%s%N)"
# The span to measure: nothing to wait for but the clock.
sleep "$seconds"
after="$(ticks "$program")"
server_after="$([[ -n "$server" ]] && ticks "$server" || echo 0)"
elapsed_ns=$(($(date +%s%N) - start))

# Per cent of one core, in hundredths, from ticks over nanoseconds.
percent() { echo $(($1 * 10000 * 1000000000 / hz / elapsed_ns)); }
used="$(percent $((after - before)))"
served="$(percent $((server_after - server_before)))"
show() { printf '%d.%02d %%' $(($1 / 100)) $(($1 % 100)); }
echo "idle window over $((elapsed_ns / 1000000)) ms: $((after - before)) ticks ($(show "$used") of one core); wineserver $((server_after - server_before)) ticks ($(show "$served"))"
echo "limit: 0.50 % of one core for the updater's process"
((used < 50))
