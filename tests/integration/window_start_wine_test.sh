#!/usr/bin/env bash
# The window from start to close under Xvfb + Wine, for the x64 build or, with
# KELVRA_TEST_ARCH=x86, the x86 one: without a device it settles in "Ожидаем прибор"; with a
# gateway on FAT drives and the local firmware API service it shows the device and "Доступно
# обновление"; the close button ends it with status 0. The window probe (x64) reads the window
# of either build.
set -u
source "$(dirname "$0")/lib.sh"
source "$repo/scripts/wine/lib.sh"
source "$(dirname "$0")/window_lib.sh"
service_pid="" program=""
trap '[[ -n "$program" ]] && kill "$program" 2>/dev/null; sim_drives_clear
      [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null; rm -rf "$scratch"' EXIT
arch="${KELVRA_TEST_ARCH:-x64}"

window_setup
set_dpi 96

# close NAME: the close button, then the program ends with 0.
close() {
  probe command 104 >/dev/null || failcase "$1: the probe sends the close command"
  ended "$1: the program ends when closed"
  program=""
  check "$1: exit status" "$ended_status" 0
}

# --- no device -----------------------------------------------------------------------------
"$win_wine" "$windows" -catalog 'Z:\nonexistent\catalog.json' >"$out" 2>"$err" &
program=$!
wait_text $status "Ожидаем прибор" 60000 "no device: \"Ожидаем прибор\""
report
check "no device: title" "$(field title)" "КЕЛВРА · Обновление прошивки"
check "no device: \"Обновить\" disabled" "$(enabled_of $update)" 0
shot "start-$arch-no-device"
close "no device"

# --- a gateway the service can update ------------------------------------------------------
sim_gateway e f "$scratch/dev" 0801 1234567890 1.22 || failcase "drives E: and F:"
winconfig="$(service_config "$scratch/updater.json")"
service reset
"$win_wine" "$windows" -config "$winconfig" >"$out" 2>"$err" &
program=$!
wait_text $status "Доступно обновление" 60000 "gateway: \"Доступно обновление\""
report
check "gateway: serial" "$(text_of $serial)" "1234567890"
check "gateway: PID" "$(text_of $pid)" "0801"
check "gateway: installed version" "$(text_of $installed)" "1.22"
check "gateway: catalog version" "$(text_of $available)" "1.23"
check "gateway: \"Обновить\" enabled" "$(enabled_of $update)" 1
shot "start-$arch-gateway"
close "gateway"

finish
