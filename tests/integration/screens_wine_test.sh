#!/usr/bin/env bash
# The window's look in each state of a whole update, at 96 and 144 dpi, under Xvfb + wine64:
# the real executable against the local firmware API service and a live simulated gateway on
# FAT drives E: and F:, driven by real clicks and keys. At fixed points the screen must show the
# theme's colours: the connection badge, button fills in the normal, hot, pressed and focused
# states, the progress bar filled to the percentage, the sliding segment (two screenshots 200 ms
# apart differ only inside the track), the success icon and layout, and the error state. At
# 96 dpi an idle window must paint nothing for 10 s. Screenshots go to build/test-screenshots/.
#
# The writing stage lasts a moment on any disk: the updater runs with tools' write gate
# preloaded, which holds the image at 65,536 of its 442,368 bytes (14 per cent) until the test
# has looked.
set -u
source "$(dirname "$0")/lib.sh"
source "$repo/scripts/wine/lib.sh"
source "$(dirname "$0")/window_lib.sh"
gate_library="$repo/build/native/libwrite_gate.so"
service_pid="" program="" sim="" watcher=""
trap '[[ -n "$program" ]] && kill "$program" 2>/dev/null; [[ -n "$sim" ]] && kill "$sim" 2>/dev/null
      [[ -n "$watcher" ]] && kill "$watcher" 2>/dev/null
      set_dpi 96; sim_drives_clear
      [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null; rm -rf "$scratch"' EXIT
window_setup

device="$scratch/device"
sim_gateway e f "$device" 0801 1234567890 1.22 || failcase "drives E: and F:"
winconfig="$(service_config "$scratch/updater.json")"
gate="$scratch/gate"

# status_inks: which of the two status colours, #182133 and #20744E, the pixels across the
# middle of the status text's first letters show.
status_inks() {
  local row=() x
  for ((x = $(s 26); x < $(s 120); x++)); do row+=("$x,$(s 260)"); done
  probe pixels "${row[@]}" | sed -n 's/.*=\(#182133\|#20744E\)$/\1/p' | sort -u | tr '\n' ' ' |
    sed 's/ $//'
}
# watch_alert: a probe in the background watches for the window's alert (EVENT_SYSTEM_ALERT),
# with which an update's end is announced; returns once it is watching.
watch_alert() {
  local k
  : >"$scratch/alert"
  wine64 "$probe" wait-alert 120000 >"$scratch/alert" 2>/dev/null &
  watcher=$!
  for ((k = 0; k < 200; k++)); do
    grep -q '^hooked' "$scratch/alert" && return 0
    kill -0 "$watcher" 2>/dev/null || break
    sleep 0.1
  done
  failcase "$dpi dpi: the alert watcher is set"
}
# alert_was NAME TEXT: the watcher saw an alert raised by the window that shows TEXT.
alert_was() {
  wait "$watcher"
  watcher=""
  check "$1" "$(tr -d '\r' <"$scratch/alert" | sed -n 's/^alert=//p')" "$2"
}
# focus_on ID: Tab until the control with that id has the keyboard focus.
focus_on() {
  local i k last
  report
  # Without a window manager the keys go to the window under the pointer: it rests on a label,
  # which takes no focus and has no hover state.
  click $detail
  for ((i = 0; i < 5 && "$(field focus)" != "$1"; i++)); do
    last="$(field focus)"
    xdo key Tab
    for ((k = 0; k < 20; k++)); do report; [[ "$(field focus)" != "$last" ]] && break; done
  done
  check "$dpi dpi: focus on $1" "$(field focus)" "$1"
}

for dpi in 96 144; do
  set_dpi "$dpi"
  # --- no device: grey badge, "Обновить" disabled, "Проверить" focused --------------------------
  find "$device/sets" "$device/data" -mindepth 1 -delete
  : >"$gate"
  LD_PRELOAD="$gate_library" KELVRA_WRITE_GATE="$gate" \
    wine64 "$windows" -config "$winconfig" >"$out" 2>"$err" &
  program=$!
  wait_text $status "Ожидаем прибор" 60000 "$dpi dpi: the window settles in \"Ожидаем прибор\""
  report
  mouse_away
  check "$dpi dpi, no device: connection" "$(text_of $connection)" "Ожидаем USB"
  expect_colours "no device" "500 200 #FFFFFF" "100 160 #DCE2EA" "270 26 #F1F3F6" \
    "265 26 #788497" "242 356 #114BAF" "376 356 #EFF1F5"
  shot "screen-no-device-${dpi}dpi"

  # --- the gateway appears: green badge, "Обновить" blue -----------------------------------------
  "$repo/build/native/kelvra-device-sim" layout "$device" --family gateway --pid 0801 \
    --serial 1234567890 --version 1.22
  wait_text $status "Доступно обновление" 60000 "$dpi dpi: the gateway is ready"
  report
  check "$dpi dpi, ready: connection" "$(text_of $connection)" "USB подключён"
  expect_colours "ready" "270 26 #EAF6EE" "265 26 #2E8056" "370 356 #2459C4" "366 356 #2459C4"
  check "$dpi dpi, ready: device choice" "$(text_of $chooser)" "Прибор 1 из 1  ›"
  # What the screen shows is what the window paints afresh: the device choice, disabled before
  # and after the device appeared, showed "Прибор 0 из 0" until something else repainted it.
  check "$dpi dpi, ready: nothing left over from an earlier paint" \
    "$(probe repaint-pair "Z:${shots//\//\\}\\screen-ready-shown-${dpi}dpi.png" \
      "Z:${shots//\//\\}\\screen-ready-repainted-${dpi}dpi.png" 500)" "changed=none"
  shot "screen-ready-${dpi}dpi"

  # --- keyboard focus: a ring in the button's ink inside its fill, at least 3:1 against it ------
  focus_on 102
  expect_colours "focused \"Обновить\"" "368 356 #FFFFFF" "426 344 #2459C4" "366 356 #2459C4" \
    "242 356 #FFFFFF"
  ring_contrast "focused \"Обновить\"" "368 356" "426 344"
  shot "screen-focus-update-${dpi}dpi"
  focus_on 101
  expect_colours "focused \"Проверить\"" "242 356 #114BAF" "297 344 #FFFFFF" "368 356 #2459C4"
  ring_contrast "focused \"Проверить\"" "242 356" "297 344"

  # --- the mouse over "Проверить": its hot fill --------------------------------------------------
  read -r x y <<<"$(centre $checkButton)"
  move_to "$x" "$y"
  expect_colours "\"Проверить\" under the mouse" "297 344 #ECF3FF" "242 356 #114BAF"
  shot "screen-hover-check-${dpi}dpi"

  # --- the close button held down: red with a white cross; let go off the button ---------------
  read -r x y <<<"$(centre $close)"
  move_to "$x" "$y"
  xdo mousedown 1
  if ((dpi == 96)); then cross="@480 25 #FFFEFE"; else cross="@721 38 #FFFFFF"; fi
  expect_colours "pressed close button" "481 15 #C02A39" "$cross" "468 26 #FFFFFF"
  ring_contrast "pressed close button" "468 26" "481 15"
  shot "screen-pressed-close-${dpi}dpi"
  mouse_away
  xdo mouseup 1
  expect_colours "close button let go" "481 15 #FFFFFF"
  probe wait-gone 300 >/dev/null && failcase "$dpi dpi: a press let go off the close button closed"

  # --- a download that fails its check: the error state ------------------------------------------
  service order '{"operation":"download","fault":"altered"}'
  watch_alert
  click $update
  mouse_away
  wait_text $status "Операция остановлена" 60000 "$dpi dpi: a bad download stops the update"
  alert_was "$dpi dpi, error: the end is announced by the status" "Операция остановлена"
  report
  check "$dpi dpi, error: status at x 26" "$(rect_of $status | cut -d, -f1)" "$(s 26)"
  check "$dpi dpi, error: no stage shown" "$(visible_of $stepLabel)$(visible_of $percentLabel)" "00"
  expect_colours "error" "480 323 #FFFFFF"
  check "$dpi dpi, error: status text colours" "$(status_inks)" "#182133"
  # The detail shows whole lines within its room down to the buttons; Ctrl+C copies all of it.
  IFS=, read -r l t r b <<<"$(rect_of $detail)"
  ((b <= $(s 338))) && pass || failcase "$dpi dpi, error: the detail above the buttons" "bottom $b"
  shown="$(text_of $detail)"
  click $detail  # the keys go to the window under the pointer
  xdo key ctrl+c
  copied="$(probe clipboard)"
  check "$dpi dpi, error: Ctrl+C copies the status" "$(head -n 1 <<<"$copied")" "Операция остановлена"
  whole="$(tail -n +2 <<<"$copied")"
  # The label paints what fits; its own text, which assistive technology reads, is all of it.
  [[ -n "$whole" ]] && pass || failcase "$dpi dpi, error: Ctrl+C copies a detail"
  check "$dpi dpi, error: the label's text is the whole detail" "$shown" "$whole"
  shot "screen-error-${dpi}dpi"
  click $checkButton
  mouse_away
  wait_text $status "Доступно обновление" 60000 "$dpi dpi: checked again after the error"

  # --- writing: stage 2, 14 per cent, the bar filled to 90 units ---------------------------------
  "$repo/build/native/kelvra-device-sim" live "$device" --settle-ms 8000 >"$scratch/sim.log" 2>&1 &
  sim=$!
  for ((i = 0; i < 100; i++)); do grep -q '^watching' "$scratch/sim.log" && break; sleep 0.1; done
  click $update
  mouse_away
  wait_text $percentLabel "14%" 60000 "$dpi dpi: writing stops at the gate at 14 per cent"
  report
  check "$dpi dpi, writing: stage" "$(text_of $stepLabel)" "Этап 2 из 3"
  check "$dpi dpi, writing: labels shown" "$(visible_of $stepLabel)$(visible_of $percentLabel)" "11"
  IFS=, read -r l t r b <<<"$(rect_of $detail)"
  check "$dpi dpi, writing: the detail's place" "$l,$t,$r" "$(s 26),$(s 275),$(s 486)"
  ((b > t && b <= $(s 297))) && pass ||
    failcase "$dpi dpi, writing: the detail above the stage line" "bottom $b"
  expect_colours "writing 14%" "30 323 #2459C4" "85 323 #2459C4" "95 323 #E5EDF8" \
    "480 323 #E5EDF8" "300 318 #FFFFFF"
  # Under the painted bar, the system's progress control that assistive technology reads: the
  # stage its name, the percentage its value.
  check "$dpi dpi, writing: the progress control" \
    "$(visible_of $progressBar) $(rect_of $progressBar) $(text_of $progressBar)" \
    "1 $(s 26),$(s 320),$(s 486),$(s 326) Этап 2 из 3"
  check "$dpi dpi, writing: the progress control's value" "$(field progress)" \
    "$progressBar pos=14 range=0,100 marquee=0"
  shot "screen-writing-${dpi}dpi"
  watch_alert
  rm -f "$gate"

  # --- waiting for the device: stage 3 and the sliding segment, moving inside the track only ----
  wait_text $stepLabel "Этап 3 из 3" 30000 "$dpi dpi: stage 3 while the device installs"
  report
  check "$dpi dpi, waiting: no percentage" "$(visible_of $percentLabel)" 0
  check "$dpi dpi, waiting: the progress control, of no known amount" \
    "$(visible_of $progressBar) $(text_of $progressBar) $(field progress)" \
    "1 Этап 3 из 3 $progressBar pos=0 range=0,100 marquee=1"
  check "$dpi dpi, waiting: connection" "$(text_of $connection)" "Ожидаем прибор"
  fits $connection "$dpi dpi, waiting: \"Ожидаем прибор\" on one line"
  pair="$(probe screenshot-pair "Z:${shots//\//\\}\\screen-waiting-${dpi}dpi.png" \
    "Z:${shots//\//\\}\\screen-waiting-later-${dpi}dpi.png" 200)"
  changed="${pair#changed=}"
  if [[ "$changed" == none || -z "$changed" ]]; then
    failcase "$dpi dpi: the segment moves in 200 ms" "$pair"
  else
    IFS=, read -r l t r b <<<"$changed"
    if ((l >= $(s 26) && t >= $(s 320) && r <= $(s 486) && b <= $(s 326))); then
      pass
    else
      failcase "$dpi dpi: 200 ms apart, only the track changes" "changed $changed"
    fi
  fi

  # The counter the idle check below relies on sees the segment's paints, which the progress
  # control over the track makes.
  if ((dpi == 96)); then
    moving="$(probe paints 500 | sed -n "s/^child=$progressBar paints=//p")"
    ((${moving:-0} > 0)) && pass || failcase "the sliding segment is painted" "paints=$moving"
  fi

  # --- success: green status moved right of the success icon -------------------------------------
  wait_text $status "Прошивка успешно обновлена" 60000 "$dpi dpi: the update succeeds"
  alert_was "$dpi dpi, success: the end is announced by the status" "Прошивка успешно обновлена"
  # Once per end: neither the repaints of the same state nor the check that follows announce.
  wine64 "$probe" wait-alert 3000 >/dev/null 2>&1 &&
    failcase "$dpi dpi, success: announced once"
  report
  check "$dpi dpi, success: no progress control" "$(visible_of $progressBar)" 0
  check "$dpi dpi, success: status at x 50" "$(rect_of $status)" "$(s 50),$(s 248),$(s 486),$(s 271)"
  check "$dpi dpi, success: detail at x 50" "$(rect_of $detail | cut -d, -f1)" "$(s 50)"
  check "$dpi dpi, success: no stage shown" "$(visible_of $stepLabel)$(visible_of $percentLabel)" "00"
  check "$dpi dpi, success: installed version" "$(text_of $installed)" "1.23"
  if ((dpi == 96)); then icon="@34 265 #20744E"; else icon="@51 398 #20744E"; fi
  expect_colours "success" "$icon" "40 323 #FFFFFF"
  check "$dpi dpi, success: status text colours" "$(status_inks)" "#20744E"
  shot "screen-success-${dpi}dpi"

  # --- idle: nothing is painted ---------------------------------------------------------------
  if ((dpi == 96)); then
    painted="$(probe paints 10000)"
    busy="$(grep -v "^child=$chooser \\|=0$" <<<"$painted")"
    [[ -n "$painted" && -z "$busy" ]] && pass ||
      failcase "idle for 10 s: no paints but the device choice" "$(tr '\n' ' ' <<<"$painted")"
  fi

  kill "$sim" 2>/dev/null
  wait "$sim" 2>/dev/null
  sim=""
  click $close
  ended "$dpi dpi: the close button ends the program"
  code=$ended_status
  program=""
  check "$dpi dpi: closed after the update, status" "$code" 0
done

finish
