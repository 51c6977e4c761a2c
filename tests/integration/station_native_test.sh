#!/usr/bin/env bash
# -flash -watch and -devices with the Linux test build: live simulated devices appear and leave
# by rewriting the list the test build scans (KELVRA_TEST_VOLUMES), against the local firmware
# API service, whose request log shows what eight devices of one PID cost.
set -u
source "$(dirname "$0")/lib.sh"
testexe="$repo/build/native/kelvra_updater_testserver"
sim="$repo/build/native/kelvra-device-sim"
sims=()
station=""
service_pid=""
cleanup() {
  local p
  [[ -n "$station" ]] && kill -9 "$station" 2>/dev/null
  for p in "${sims[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
api_service
printf '{"catalog":"%s","catalog_channel":"test","catalog_public_key":"%s","catalog_protocol":"api-v1"}' \
  "$url" "$public_key" >"$scratch/updater.json"
export KELVRA_TEST_VOLUMES="$scratch/volumes"
export SSL_CERT_FILE="$ca/ca.pem"
: >"$KELVRA_TEST_VOLUMES"

# device SERIAL [live options]: a gateway of PID 0801 at 1.22 (the service offers 1.23),
# answering by itself.
device() {
  local serial="$1"
  shift
  "$sim" layout "$scratch/$serial" --family gateway --pid 0801 --serial "$serial" --version 1.22
  "$sim" live "$scratch/$serial" --settle-ms 200 "$@" >"$scratch/$serial.log" 2>&1 &
  sims+=($!)
  wait_line "$scratch/$serial.log" "watching $scratch/$serial/sets" ||
    failcase "sim $serial watches" "$(cat "$scratch/$serial.log")"
}
# plug SERIAL / unplug SERIAL: its two volumes join or leave the scanned list.
plug() { printf 'GW_SETS\t%s\nGW_DATA\t%s\n' "$scratch/$1/sets" "$scratch/$1/data" >>"$KELVRA_TEST_VOLUMES"; }
unplug() { grep -v "/$1/" "$KELVRA_TEST_VOLUMES" >"$scratch/volumes.new"; mv "$scratch/volumes.new" "$KELVRA_TEST_VOLUMES"; }
# until_line PATTERN [COUNT]: the station's output has that many lines matching the pattern.
until_line() {
  local i
  for ((i = 0; i < 600; i++)); do
    [[ "$(grep -c -- "$1" "$scratch/station.out")" -ge "${2:-1}" ]] && return 0
    sleep 0.05
  done
  return 1
}
count() { curl -sf "http://127.0.0.1:$control/requests" | grep -o "\"operation\":\"$1\"" | wc -l; }
start_station() {
  service reset || failcase "service reset"
  "$testexe" -flash -watch -json -config "$scratch/updater.json" >"$scratch/station.out" 2>"$scratch/station.err" &
  station=$!
}
stop_station() {
  kill -INT "$station"
  status=0
  wait "$station" || status=$?
  station=""
}

# --- one, then a burst, then the rest: eight devices of one PID ------------------------------
for s in 1000000001 1000000002 1000000003 1000000004 1000000005 1000000006 1000000007 1000000008; do
  device "$s"
done
start_station
plug 1000000001
until_line '"serial":"1000000001".*"phase":"success"' || failcase "the first device is updated" "$(tail -n 3 "$scratch/station.out")"
for s in 1000000002 1000000003 1000000004 1000000005; do plug "$s"; done
for s in 1000000006 1000000007 1000000008; do plug "$s"; sleep 0.3; done
until_line '"phase":"success"' 8 || failcase "all eight are updated" "$(grep -c success "$scratch/station.out") updated"
# Plugged back after its update: a new connection, nothing to do.
unplug 1000000001
until_line '"serial":"1000000001".*"event":"disconnected"' || failcase "the first device leaves"
plug 1000000001
until_line '"serial":"1000000001".*"phase":"current"' || failcase "plugged back, it is current"
[[ "$(grep -c '"serial":"1000000001".*"phase":"verifying"' "$scratch/station.out")" == 1 ]] && pass ||
  failcase "plugged back after success: not flashed again"
checks="$(count check)" tickets="$(count ticket)" downloads="$(count download)"
stop_station
# One catalog check shared by the first eight, one more for the device plugged back later
# (the catalog is held for a minute, so it is the same one), and the image's own two.
if [[ "$checks" == 3 && "$tickets" == 1 && "$downloads" == 1 ]]; then pass; else
  failcase "eight devices of one PID: one check per catalog load, one ticket, one download" \
    "check $checks, ticket $tickets, download $downloads"
fi
summary="$(tail -n 1 "$scratch/station.out")"
[[ "$status" == 0 && "$summary" == *'"message":"Остановлено: обновлено 8, без изменений 1, ошибок 0"}' ]] && pass ||
  failcase "Ctrl+C: the totals and status 0" "status $status" "$summary"
echo "station: $(grep -c . "$scratch/station.out") lines, $checks checks, $tickets tickets, $downloads downloads"

# --- the service refuses twice with 429: tried again, visible in the device's events --------
unplug_all() { : >"$KELVRA_TEST_VOLUMES"; }
unplug_all
device 2000000001
start_station
service order '{"operation":"check","fault":"status","status":429,"times":2}' ||
  failcase "order 429"
plug 2000000001
until_line '"serial":"2000000001".*"phase":"success"' || failcase "updated after two refusals" "$(cat "$scratch/station.out")"
retries="$(grep -c '"serial":"2000000001".*"event":"retry"' "$scratch/station.out")"
[[ "$retries" == 2 ]] && pass || failcase "two retries told" "$retries" "$(grep retry "$scratch/station.out")"
grep -q '"event":"retry","message":"Слишком много загрузок, попытка 2 из 4 через 1 с"' "$scratch/station.out" && pass ||
  failcase "the retry's note" "$(grep retry "$scratch/station.out")"
stop_station

# --- a device that fails is tried again only once plugged in again ---------------------------
unplug_all
device 3000000001 --refuse "Неверный файл прошивки"
start_station
plug 3000000001
until_line '"serial":"3000000001".*"phase":"error"' || failcase "the refusing device fails"
device 3000000002
plug 3000000002
until_line '"serial":"3000000002".*"phase":"success"' || failcase "the next device is updated"
[[ "$(grep -c '"serial":"3000000001".*"phase":"checking"' "$scratch/station.out")" == 1 ]] && pass ||
  failcase "a failed device is not tried again while plugged in"
stop_station
[[ "$status" == 1 && "$(tail -n 1 "$scratch/station.out")" == *'"message":"Остановлено: обновлено 1, без изменений 0, ошибок 1"}' ]] && pass ||
  failcase "a failure: status 1" "status $status" "$(tail -n 1 "$scratch/station.out")"

# --- Ctrl+C while UPDATE.BIN is written: the write ends whole, the totals follow ------------
# The write gate holds UPDATE.BIN at 64 KiB until the gate file is removed, after the interrupt.
unplug_all
device 5000000001 --ignore
gate="$scratch/gate"
touch "$gate"
service reset || failcase "service reset"
LD_PRELOAD="$repo/build/native/libwrite_gate.so" KELVRA_WRITE_GATE="$gate" \
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
  "$testexe" -flash -watch -json -config "$scratch/updater.json" >"$scratch/station.out" 2>"$scratch/station.err" &
station=$!
plug 5000000001
bin="$scratch/5000000001/sets/UPDATE.BIN"
for ((i = 0; i < 600; i++)); do [[ -f "$bin" && "$(stat -c %s "$bin")" -ge 65536 ]] && break; sleep 0.05; done
kill -INT "$station"
sleep 0.5
rm -f "$gate"
status=0
wait "$station" || status=$?
station=""
[[ "$(stat -c %s "$bin" 2>/dev/null)" == 442368 ]] && pass || failcase "Ctrl+C during the write: UPDATE.BIN whole" "$(stat -c %s "$bin" 2>&1)"
last="$(tail -n 1 "$scratch/station.out")"
[[ "$status" == 1 && "$last" == *'"state":"image-written"'* && "$last" == *'"message":"Остановлено: обновлено 0, без изменений 0, ошибок 1"}' ]] && pass ||
  failcase "Ctrl+C during the write: status 1, the device's state and the totals" "status $status" "$last"

# --- -devices ----------------------------------------------------------------------------------
unplug_all
"$sim" layout "$scratch/lone" --family gateway --pid 0801 --serial 4000000001 --version 1.22
plug 1000000002
printf 'GW_SETS\t%s\n' "$scratch/lone/sets" >>"$KELVRA_TEST_VOLUMES"
capture "$testexe" -devices
want="$scratch/1000000002/sets  GW_SETS  1000000002  PID 0801  1.23  → прибор 1000000002/0801
$scratch/1000000002/data  GW_DATA  1000000002  PID 0801  1.23  → прибор 1000000002/0801
$scratch/lone/sets  GW_SETS  4000000001  1.22: нет второго диска прибора: GW_DATA
"
expect "-devices: the pair and the lone volume with its reason" 0 "$want" ""
cat "$out"
capture "$testexe" -devices -json
grep -q '"reason":"нет второго диска прибора: GW_DATA"' "$out" && [[ "$status" == 0 ]] && pass ||
  failcase "-devices -json" "$(cat "$out")"
plug 1000000003
capture "$testexe" -flash -config "$scratch/updater.json"
expect "-flash with several devices and a lone volume: the listing, then the reason" 1 "" \
  "Найдено несколько приборов. Укажите один через -serial или все через -all:
  1000000002  PID 0801  1.23
  1000000003  PID 0801  1.23
  $scratch/lone/sets  GW_SETS: нет второго диска прибора: GW_DATA
"
unplug 1000000003
unplug 1000000002
capture "$testexe" -flash -config "$scratch/updater.json"
expect "-flash without a device ends with the reasons" 1 "" \
  "Подключите прибор по USB и дождитесь появления обоих дисков
  $scratch/lone/sets  GW_SETS: нет второго диска прибора: GW_DATA
"
capture "$testexe" -flash -serial 999 -config "$scratch/updater.json"
expect "-flash -serial of no device found ends with the reasons" 1 "" \
  "Не найден прибор с серийным номером 999
  $scratch/lone/sets  GW_SETS: нет второго диска прибора: GW_DATA
"
finish
