#!/usr/bin/env bash
# A high-contrast theme under Xvfb + wine64, at 96 and 144 dpi: the window paints with the
# system's colours, every state kept apart by them, and follows the theme being turned off and
# on while it is open. The prefix's system colours are set to a black high-contrast scheme for
# the test and put back after it. Wine paints with those colours but always says that no
# high-contrast theme is on, so the test build of the program is asked instead: it says yes while
# the file named by KELVRA_TEST_HIGH_CONTRAST exists, and the probe sends the messages Windows
# sends when the theme changes. First nothing is attached, and the window settles in "Ожидаем
# прибор"; then a simulated gateway on FAT drives E: and F: is updated from the local firmware
# API service, the image held at 14 per cent by tools' write gate while the bar is looked at.
# Screenshots go to build/test-screenshots/.
set -u
source "$(dirname "$0")/lib.sh"
source "$repo/scripts/wine/lib.sh"
source "$(dirname "$0")/window_lib.sh"
service_pid="" program="" sim=""
window_setup
testserver="$repo/build/win64/kelvra_updater_testserver.exe"
gate_library="$repo/build/native/libwrite_gate.so"
gate="$scratch/gate"
device="$scratch/device"
sim_gateway e f "$device" 0801 1234567890 1.22 || failcase "drives E: and F:"
winconfig="$(service_config "$scratch/updater.json")"
flag="$scratch/high-contrast"
colours_key='HKCU\Control Panel\Colors'

# The scheme, by the registry's names and as 0xRRGGBB: window, window text, button face and text,
# selection and its text, grey text, hot-tracked item.
scheme=(
  "Window 000000" "WindowText FFFFFF" "ButtonFace 000000" "ButtonText FFFFFF"
  "Hilight 1AEBFF" "HilightText 000000" "GrayText 3FF23F" "HotTrackingColor FFFF00"
)
saved=()
for entry in "${scheme[@]}"; do
  name="${entry% *}"
  saved+=("$name|$(wine64 reg query "$colours_key" /v "$name" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$name *REG_SZ *//p")")
done
put_back() {
  local row
  for row in "${saved[@]}"; do
    if [[ -n "${row#*|}" ]]; then
      wine64 reg add "$colours_key" /v "${row%%|*}" /d "${row#*|}" /f >/dev/null 2>&1
    else
      wine64 reg delete "$colours_key" /v "${row%%|*}" /f >/dev/null 2>&1
    fi
  done
}
trap '[[ -n "$program" ]] && kill "$program" 2>/dev/null; [[ -n "$sim" ]] && kill "$sim" 2>/dev/null
      set_dpi 96; put_back; sim_drives_clear
      [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null; rm -rf "$scratch"' EXIT
for entry in "${scheme[@]}"; do
  hex="${entry#* }"
  # reg has failed here once under load for no known reason: what it said goes into the log.
  if ! why="$(wine64 reg add "$colours_key" /v "${entry% *}" \
    /d "$((16#${hex:0:2})) $((16#${hex:2:2})) $((16#${hex:4:2}))" /f 2>&1)"; then
    failcase "the scheme's ${entry% *} in the registry" "$why"
  fi
done

# The theme's own colours at interior points: the card, a divider, the badge's edge and its
# grey dot (no device), the focused "Проверить" (its edge and ring in the button text on the
# button face) and the disabled "Обновить" (edge in grey text, face inside).
high_contrast=("500 200 #000000" "100 160 #FFFFFF" "330 12 #FFFFFF" "265 26 #3FF23F"
  "240 356 #FFFFFF" "242 356 #FFFFFF" "297 344 #000000" "366 356 #3FF23F" "376 356 #000000")
# Ours, whatever the system's colours.
ours=("500 200 #FFFFFF" "100 160 #DCE2EA" "265 26 #788497" "242 356 #114BAF" "297 344 #FFFFFF"
  "376 356 #EFF1F5")

for dpi in 96 144; do
  set_dpi "$dpi"
  find "$device/sets" "$device/data" -mindepth 1 -delete  # nothing attached
  : >"$flag"
  KELVRA_TEST_HIGH_CONTRAST="Z:${flag//\//\\}" wine64 "$testserver" \
    -catalog 'Z:\nonexistent\catalog.json' >"$out" 2>"$err" &
  program=$!
  wait_text $status "Ожидаем прибор" 60000 "$dpi dpi: the window settles in \"Ожидаем прибор\""
  report
  mouse_away
  check "$dpi dpi: focus on \"Проверить\"" "$(field focus)" 101
  expect_colours "high contrast" "${high_contrast[@]}"
  ring_contrast "high contrast, focused \"Проверить\"" "242 356" "297 344"
  shot "high-contrast-${dpi}dpi"

  # --- the theme turned off and on again while the window is open ----------------------------
  rm -f "$flag"
  probe setting-change || failcase "$dpi dpi: the probe sends WM_SETTINGCHANGE"
  expect_colours "high contrast turned off" "${ours[@]}"
  shot "high-contrast-off-${dpi}dpi"
  : >"$flag"
  probe sys-color-change || failcase "$dpi dpi: the probe sends WM_SYSCOLORCHANGE"
  expect_colours "high contrast turned on again" "${high_contrast[@]}"

  # --- the mouse over "Проверить": drawn in the hot-track colour ------------------------------
  read -r x y <<<"$(centre $checkButton)"
  move_to "$x" "$y"
  expect_colours "high contrast, \"Проверить\" under the mouse" "240 356 #FFFF00" \
    "242 356 #FFFF00" "297 344 #000000"
  shot "high-contrast-hover-check-${dpi}dpi"

  # --- the close button held down: the selection colour ----------------------------------------
  read -r x y <<<"$(centre $close)"
  move_to "$x" "$y"
  xdo mousedown 1
  expect_colours "high contrast, pressed close button" "481 15 #1AEBFF"
  shot "high-contrast-pressed-close-${dpi}dpi"
  mouse_away
  xdo mouseup 1
  expect_colours "high contrast, close button let go" "481 15 #000000"

  probe command 104 >/dev/null || failcase "$dpi dpi: the probe sends the close command"
  ended "$dpi dpi: the close command ends the program"
  program=""
  check "$dpi dpi: closed, status" "$ended_status" 0

  # --- an update: the bar in the selection colour on its edged track, then success ------------
  "$repo/build/native/kelvra-device-sim" layout "$device" --family gateway --pid 0801 \
    --serial 1234567890 --version 1.22
  : >"$gate"
  LD_PRELOAD="$gate_library" KELVRA_WRITE_GATE="$gate" \
    KELVRA_TEST_HIGH_CONTRAST="Z:${flag//\//\\}" wine64 "$testserver" -config "$winconfig" \
    >"$out" 2>"$err" &
  program=$!
  wait_text $status "Доступно обновление" 60000 "$dpi dpi: the gateway is ready"
  report
  mouse_away
  # The connected dot in the selection colour, the blue button's face now the button face.
  expect_colours "high contrast, ready" "265 26 #1AEBFF" "366 356 #FFFFFF" "376 356 #000000"
  "$repo/build/native/kelvra-device-sim" live "$device" --settle-ms 8000 >"$scratch/sim.log" 2>&1 &
  sim=$!
  for ((i = 0; i < 100; i++)); do grep -q '^watching' "$scratch/sim.log" && break; sleep 0.1; done
  click $update
  mouse_away
  wait_text $percentLabel "14%" 60000 "$dpi dpi: writing stops at the gate at 14 per cent"
  expect_colours "high contrast, writing 14%" "30 323 #1AEBFF" "85 323 #1AEBFF" \
    "95 323 #000000" "200 320 #FFFFFF" "300 318 #000000"
  shot "high-contrast-writing-${dpi}dpi"
  rm -f "$gate"
  wait_text $status "Прошивка успешно обновлена" 60000 "$dpi dpi: the update succeeds"
  report
  # No green here: success is the icon, left of the status moved to make room for it.
  check "$dpi dpi, high contrast, success: status at x 50" "$(rect_of $status | cut -d, -f1)" "$(s 50)"
  if ((dpi == 96)); then icon="@34 265 #FFFFFF"; else icon="@51 398 #FFFFFF"; fi
  expect_colours "high contrast, success" "$icon" "40 323 #000000"
  shot "high-contrast-success-${dpi}dpi"
  kill "$sim" 2>/dev/null
  wait "$sim" 2>/dev/null
  sim=""
  probe command 104 >/dev/null || failcase "$dpi dpi: the probe sends the close command"
  ended "$dpi dpi, after the update: the close command ends the program"
  program=""
  check "$dpi dpi: closed after the update, status" "$ended_status" 0
done

finish
