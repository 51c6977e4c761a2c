#!/usr/bin/env bash
# The desktop mode end to end under Xvfb + wine64, used as a person uses it: the real
# executable with updater.json pointing at the local firmware API service and two simulated
# gateways on FAT drives E:/F: and G:/H:, real mouse and keyboard input through xdotool, and
# the window probe reading what the window shows. Screenshots of each state go to
# build/test-screenshots/. Also: a broken updater.json shows the start-error box and ends with 1.
set -u
source "$(dirname "$0")/lib.sh"
source "$repo/scripts/wine/lib.sh"
source "$(dirname "$0")/window_lib.sh"
service_pid="" program=""
trap '[[ -n "$program" ]] && kill "$program" 2>/dev/null; sim_drives_clear
      [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null; rm -rf "$scratch"' EXIT

# The service: the one scripts/test started, or one of its own.
window_setup

ready="Доступно обновление" checking="Проверяем каталог…"

# --- two gateways that the service can update from 1.22 to 1.23 -------------------------------
sim_gateway e f "$scratch/one" 0801 1234567890 1.22 || failcase "drives E: and F:"
sim_gateway g h "$scratch/two" 0801 1234567891 1.22 || failcase "drives G: and H:"
winconfig="$(service_config "$scratch/updater.json")"

service reset
wine64 "$windows" -config "$winconfig" >"$out" 2>"$err" &
program=$!
wait_text $status "$ready" 60000 "the first device reaches \"$ready\""
report
check "serial" "$(text_of $serial)" "1234567890"
check "PID" "$(text_of $pid)" "0801"
check "installed version" "$(text_of $installed)" "1.22"
check "catalog version" "$(text_of $available)" "1.23"
check "connection" "$(text_of 1)" "USB подключён"
check "device choice" "$(text_of $chooser)" "Прибор 1 из 2  ›"
check "\"Обновить\" enabled" "$(enabled_of $update)" 1
check "focus on \"Проверить\" at start" "$(field focus)" 101
shot desktop-ready

# --- the device switch, clicked ----------------------------------------------------------------
click $chooser
wait_text $serial "1234567891" 30000 "a click on the device choice shows the second device"
wait_text $status "$ready" 30000 "the second device is checked"
report
check "device choice after the switch" "$(text_of $chooser)" "Прибор 2 из 2  ›"
# Read after the status: a window that set its texts one by one once showed the settled status
# beside the badge of the view before, "Ожидаем USB".
check "connection after the switch" "$(text_of 1)" "USB подключён"
check "catalog version after the switch" "$(text_of $available)" "1.23"
shot desktop-second-device

# --- "Проверить" starts a check; while it runs the window cannot be closed ---------------------
service order '{"operation":"check","fault":"delay","delayMs":4000}'
click $checkButton
wait_text $status "$checking" 10000 "a click on \"Проверить\" starts a check"
report
check "close button disabled while busy" "$(enabled_of $close)" 0
check "\"Проверить\" disabled while busy" "$(enabled_of $checkButton)" 0
shot desktop-checking
click $close
xdo key --clearmodifiers alt+F4
wait_text $status "$ready" 30000 "the check ends"
if probe wait-gone 500 >/dev/null; then
  failcase "close refused while busy (button and Alt+F4)"
else
  pass
fi

# --- minimise and restore ----------------------------------------------------------------------
report
click $minimize
for ((i = 0; i < 50; i++)); do report; [[ "$(field iconic)" == 1 ]] && break; done
check "minimised by its button" "$(field iconic)" 1
probe restore >/dev/null
for ((i = 0; i < 50; i++)); do report; [[ "$(field iconic)" == 0 ]] && break; done
check "restored" "$(field iconic)" 0

# --- hover: a button under the mouse has its hot fill, and only that one ----------------------
# The colour of a point 4 pixels inside the left edge of control INDEX, halfway down: the
# fill, clear of the border, the rounded corners and the icon.
fill_of() {
  local rect l t r b
  rect="$(child "$1" | sed 's/.* rect=\([-0-9,]*\) .*/\1/')"
  IFS=, read -r l t r b <<<"$rect"
  probe pixels "$((l + 4)),$(((t + b) / 2))" | sed 's/.*=//'
}
# hover_is NAME INDEX COLOUR: waits (repainting takes a moment) until the fill is COLOUR.
hover_is() {
  local got k
  for ((k = 0; k < 20; k++)); do got="$(fill_of "$2")"; [[ "$got" == "$3" ]] && break; done
  check "$1" "$got" "$3"
}
report
read -r x y <<<"$(centre $checkButton)"
move_to "$x" "$y"
hover_is "\"Проверить\" under the mouse" $checkButton "#ECF3FF"
read -r x y <<<"$(centre $update)"
move_to "$x" "$y"
hover_is "\"Обновить\" under the mouse" $update "#1C4EAD"
hover_is "\"Проверить\" no longer hot" $checkButton "#FFFFFF"
IFS=, read -r l0 t0 r0 b0 <<<"$(field window)"
move_to $((r0 + 40)) $((b0 + 40))
hover_is "\"Обновить\" after the mouse left the window" $update "#2459C4"
shot desktop-hover-left

# --- dragging: by the top strip, not over the minimise button ----------------------------------
report
IFS=, read -r l0 t0 r0 b0 <<<"$(field window)"
xdo mousemove --sync $((l0 + 150)) $((t0 + 20)) mousedown 1 mousemove --sync $((l0 + 210)) $((t0 + 60)) \
  mousemove --sync $((l0 + 210)) $((t0 + 61)) mouseup 1
for ((i = 0; i < 50; i++)); do report; [[ "$(field window)" != "$l0,$t0,$r0,$b0" ]] && break; done
check "dragged by the top strip" "$(field window)" "$((l0 + 60)),$((t0 + 41)),$((r0 + 60)),$((b0 + 41))"
IFS=, read -r l0 t0 r0 b0 <<<"$(field window)"
read -r x y <<<"$(centre $minimize)"
xdo mousemove --sync "$x" "$y" mousedown 1 mousemove --sync $((x - 80)) $((y + 60)) mouseup 1
report
check "not dragged over the minimise button" "$(field window)" "$l0,$t0,$r0,$b0"
check "not minimised by a press that left the button" "$(field iconic)" 0

# --- keyboard: Tab over the buttons, Space and Enter press them --------------------------------
# Tab follows the reading order, round and round: the top row, then the bottom row from the
# left (device choice, "Проверить", "Обновить"); Shift+Tab goes back.
cycle=(103 104 105 101 102)
click $detail  # a label: takes no focus, makes sure the window has the keyboard
report
start="$(field focus)"
expected="" order="" last="$start"
for i in "${!cycle[@]}"; do [[ "${cycle[$i]}" == "$start" ]] && at=$i; done
for ((i = 1; i <= 5; i++)); do expected+="${cycle[$(((at + i) % 5))]} "; done
for ((i = 0; i < 5; i++)); do
  xdo key Tab
  for ((k = 0; k < 20; k++)); do report; [[ "$(field focus)" != "$last" ]] && break; done
  last="$(field focus)"
  order+="$last "
done
check "Tab order from $start" "$order" "$expected"
# From where it started, back to the device choice.
for ((i = 0; i < 5; i++)); do
  [[ "$(field focus)" == 105 ]] && break
  xdo key shift+Tab
  last="$(field focus)"
  for ((k = 0; k < 20; k++)); do report; [[ "$(field focus)" != "$last" ]] && break; done
done
check "Shift+Tab reaches the device choice" "$(field focus)" 105
xdo key space
wait_text $serial "1234567890" 30000 "Space on the device choice switches the device"
wait_text $status "$ready" 30000 "the first device is checked again"
# The choice was disabled while the device was checked; it has the focus again.
for ((k = 0; k < 20; k++)); do report; [[ "$(field focus)" == 105 ]] && break; done
check "the focus back on the device choice after the check" "$(field focus)" 105
xdo key Tab  # "Проверить", right of the device choice
for ((k = 0; k < 20; k++)); do report; [[ "$(field focus)" == 101 ]] && break; done
check "Tab from the device choice" "$(field focus)" 101

# --- Ctrl+C copies the status and the whole detail, as a message box does ---------------------
xdo key ctrl+c
copied=""
for ((k = 0; k < 20; k++)); do copied="$(probe clipboard)" && [[ -n "$copied" ]] && break; done
check "Ctrl+C copies the status and the detail" "$copied" \
  "$ready"$'\n'"Оставьте прибор подключённым по USB до подтверждения обновления"

# --- minimised and restored, the focused button has the keyboard again ------------------------
probe minimize >/dev/null
for ((k = 0; k < 50; k++)); do report; [[ "$(field iconic)" == 1 ]] && break; done
check "minimised" "$(field iconic)" 1
probe restore >/dev/null
for ((k = 0; k < 50; k++)); do
  report
  [[ "$(field iconic)" == 0 && "$(field focus)" == 101 ]] && break
done
check "the focus back on \"Проверить\" after minimise and restore" "$(field focus)" 101
service order '{"operation":"check","fault":"delay","delayMs":2000}'
xdo key Return
wait_text $status "$checking" 10000 "Enter on \"Проверить\" starts a check"
# Esc closes as "Закрыть" does, so not while work runs.
xdo key Escape
wait_text $status "$ready" 30000 "and the check ends"
probe wait-gone 0 >/dev/null && failcase "Esc during a check closed the window"

# --- Alt+Space: the system menu, although the window has no caption; Esc takes it away ------
menu_is() {
  for ((k = 0; k < 20; k++)); do report; [[ "$(field menu)" == "$1" ]] && break; done
  check "$2" "$(field menu)" "$1"
}
menu_is 0 "no menu before Alt+Space"
xdo key alt+space
menu_is 1 "Alt+Space opens the system menu"
shot desktop-system-menu
xdo key Escape
menu_is 0 "Esc closes the system menu"
# The first Esc leaves the menu, the second the menu mode, as with any window's system menu;
# the window stays.
xdo key Escape
probe wait-gone 1000 >/dev/null && failcase "Esc that left the system menu closed the window"

# --- a command id outside 101..105 changes nothing ---------------------------------------------
# Both reports must read the window's controls, twenty and the progress control: two empty
# reports of a window that is gone would compare equal.
report
before="$(grep '^child=' <<<"$seen")"
check "the window is there before command 106" "$(grep -c '^child=' <<<"$before")" 21
probe command 106 >/dev/null
report
check "the window is there after command 106" "$(grep -c '^child=' <<<"$seen")" 21
check "command 106 changes nothing" "$(grep '^child=' <<<"$seen")" "$before"

# --- closing while idle ends the program normally ----------------------------------------------
click $close
ended "closed while idle: the program ends"
status_code=$ended_status
program=""
check "closed while idle: status" "$status_code" 0

# --- Esc closes the idle window, as a dialog -------------------------------------------------
wine64 "$windows" -config "$winconfig" >"$out" 2>"$err" &
program=$!
wait_text $status "$ready" 60000 "started again: \"$ready\""
report
click $detail  # a label: the window has the keyboard
xdo key Escape
ended "Esc while idle: the program ends"
status_code=$ended_status
program=""
check "Esc while idle: status" "$status_code" 0

# --- a broken updater.json: the start-error box, then status 1 ---------------------------------
printf '{"catalog":"x","unknown":1}' >"$scratch/broken.json"
brokenconfig="$(wine64 winepath -w "$scratch/broken.json" 2>/dev/null | tr -d '\r')"
wine64 "$windows" -config "$brokenconfig" >"$out" 2>"$err" &
program=$!
box="$(timeout 120 wine64 "$probe" message-box 60000 2>/dev/null | tr -d '\r')"
wait "$program"
status_code=$?
program=""
message="$(tr -d '\r' <"$err" | head -n 1)"
check "broken updater.json: status" "$status_code" 1
[[ -n "$message" ]] && pass || failcase "broken updater.json: a line on standard error"
check "broken updater.json: box title" "$(sed -n 's/^title=//p' <<<"$box")" "КЕЛВРА · Обновление прошивки"
check "broken updater.json: box text" "$(sed -n 's/^text=//p' <<<"$box")" "$message"

finish
