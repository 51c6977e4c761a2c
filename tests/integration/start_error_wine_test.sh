#!/usr/bin/env bash
# A start error of the desktop mode under wine64: one line on standard error and the message
# box a person sees, read back from the real box (dialog class #32770) by the window probe.
# Wine shows boxes only with a display: scripts/test starts Xvfb and names it in
# KELVRA_WINE_DISPLAY.
set -u
source "$(dirname "$0")/lib.sh"
source "$repo/scripts/wine/lib.sh"
wine_prefix_init || { failcase "wine prefix"; finish; exit 1; }
exe="$repo/build/win64/KelvraUpdater.exe"
probe="$repo/build/win64/window_probe.exe"
message="Укажите HTTPS-адрес и открытый ключ в updater.json"

# The program waits in its box until the probe presses OK.
timeout 120 wine64 "$exe" -catalog https://catalog.example/c.json >"$out" 2>"$err" &
program=$!
timeout 120 wine64 "$probe" message-box 60000 >"$scratch/box" 2>/dev/null
probe_status=$?
box="$(tr -d '\r' <"$scratch/box")"
wait "$program"
status=$?

if [[ $probe_status -ne 0 ]]; then
  failcase "a message box appears" "probe status $probe_status"
else
  pass
  [[ "$(sed -n 's/^title=//p' <<<"$box")" == "КЕЛВРА · Обновление прошивки" ]] &&
    pass || failcase "box title" "$box"
  [[ "$(sed -n 's/^text=//p' <<<"$box")" == "$message" ]] && pass || failcase "box text" "$box"
  [[ "$(sed -n 's/^icon=//p' <<<"$box")" == "shown" ]] && pass || failcase "an icon is shown" "$box"
fi
expect "status 1 and the same text on standard error once the box is closed" 1 "" "$message"$'\n'

# A start that fails once the window exists (the test build fails it on purpose, as a refused
# timer would): destroying the window must not take the box down with it. The box stays open
# until OK is pressed.
testserver="$repo/build/win64/kelvra_updater_testserver.exe"
KELVRA_TEST_FAIL_AFTER_WINDOW=1 timeout 120 wine64 "$testserver" -catalog 'Z:\nonexistent\catalog.json' \
  >"$out" 2>"$err" &
program=$!
box="$(timeout 120 wine64 "$probe" question-box 60000 2>/dev/null | tr -d '\r')"
late="Не удалось запустить обновление окна"
if [[ "$(sed -n 's/^text=//p' <<<"$box")" == "$late"* ]]; then
  pass
  # Read once, the box must still be there for OK: a pending quit message ends it at once.
  timeout 120 wine64 "$probe" message-box 10000 >/dev/null 2>&1 && pass ||
    failcase "the box stays open until OK is pressed"
else
  failcase "a start error after the window was made is shown" "$box"
fi
wait "$program"
status=$?
check_status="$status"
[[ "$check_status" == 1 ]] && pass || failcase "status 1 after the box" "status $check_status"
[[ "$(tr -d '\r' <"$err" | head -n 1)" == "$late"* ]] && pass ||
  failcase "the error on standard error" "$(head -n 3 "$err")"

finish
