#!/usr/bin/env bash
# The offline kit end to end with the real executables: kits fetched from the local firmware API
# service and from a signed catalog on the local HTTPS server, checked with `release verify`,
# then, with both servers stopped, read by -check-catalog natively and used by -flash under
# Wine (-flash and the window) to update a live simulated gateway and ARC device on FAT drives; a
# kit with a short expiry accepted and then refused; and the kits -flash refuses before anything
# reaches a device (another key, another channel, past its expiry, a changed image byte).
set -u
source "$(dirname "$0")/lib.sh"
source "$repo/scripts/wine/lib.sh"
native="$repo/build/native/kelvra-updater"
windows="$win_exe"
tool="$repo/build/native/fixture_tool"
sim="$repo/build/native/kelvra-device-sim"
service_pid=""
server_pid=""
sims=()
stop_servers() {
  [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  service_pid=""
  server_pid=""
}
stop_sims() {
  local pid
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  sims=()
}
program=""
trap '[[ -n "$program" ]] && kill "$program" 2>/dev/null; stop_sims; stop_servers; sim_drives_clear; rm -rf "$scratch"' EXIT
same() { if [[ "$3" == "$2" ]]; then pass; else failcase "$1" "got:  $(printf %q "$3")" "want: $(printf %q "$2")"; fi; }

# --- the servers, both this script's own so that it can stop them ---------------------------
unset KELVRA_TEST_API_URL
api_service
api_key="$public_key"
seed=$(printf '6b%.0s' {1..32})
https_key="$("$tool" public-key "$seed")"
mkdir -p "$scratch/pub/gateways" "$scratch/pub/orvell-arc-m" "$scratch/work"
# image FAMILY PID WORD: the image under its digest in the HTTPS publication; its entry in $entry.
image() {
  "$tool" image "$2" "$3" "$scratch/work/image.bin"
  local sha
  sha="$(sha256sum "$scratch/work/image.bin" | cut -c1-64)"
  mv "$scratch/work/image.bin" "$scratch/pub/$1/$sha.bin"
  entry="$("$tool" entry "$scratch/pub/$1/$sha.bin")"
}
# sign SEED FAMILY CHANNEL EXPIRES OUT ENTRY: a signed catalog of one entry.
sign() {
  printf '{"schema":2,"releases":[%s]}' "$6" >"$scratch/work/payload.json"
  "$tool" sign "$1" "$2" "$3" "$4" "$scratch/work/payload.json" "$5"
}
image gateways 0801 0x1024
gw_entry="$entry"
sign "$seed" gateways test 2099-01-01T00:00:00Z "$scratch/pub/gateways/catalog.json" "$gw_entry"
image orvell-arc-m 0401 0x2051
arc_entry="$entry"
sign "$seed" orvell-arc-m test 2099-01-01T00:00:00Z "$scratch/pub/orvell-arc-m/catalog.json" "$arc_entry"
# serve_publications: the HTTPS server over the publication, and the two configs that fetch
# from it and from the API service: api.json and https.json.
serve_publications() {
  "$repo/build/native/https_test_server" --cert "$ca/server.pem" --key "$ca/server.key" \
    --root "$scratch/pub" >"$scratch/server.out" 2>"$scratch/server.log" &
  server_pid=$!
  for ((i = 0; i < 100; i++)); do [[ -s "$scratch/server.out" ]] && break; sleep 0.1; done
  port="$(sed -n 's/.*"https":\([0-9]*\).*/\1/p' "$scratch/server.out")"
  printf '{"catalog":"%s","catalog_channel":"test","catalog_public_key":"%s","catalog_protocol":"api-v1"}' \
    "$url" "$public_key" >"$scratch/api.json"
  printf '{"catalog":"https://127.0.0.1:%s/gateways/catalog.json","catalog_channel":"test","catalog_public_key":"%s"}' \
    "$port" "$https_key" >"$scratch/https.json"
}
serve_publications

# kit_config NAME KIT KEY: updater.json naming the kit and the key its catalogs are signed with.
kit_config() {
  printf '{"catalog":"%s","catalog_channel":"test","catalog_public_key":"%s"}' "$2" "$3" >"$scratch/$1"
}

# --- native: fetching for an identity without a device -------------------------------------
# The service's publication offers PID 0801 version 1.23 (make_api_publication.sh).
"$tool" image 0801 0x1023 "$scratch/work/api-0801.bin"
api_entry="$("$tool" entry "$scratch/work/api-0801.bin")"
gw_sha="$(sha256sum "$scratch/work/api-0801.bin" | cut -c1-64)"
capture env SSL_CERT_FILE="$ca/ca.pem" "$native" -fetch-kit -config "$scratch/api.json" \
  -family gateways -pid 0801 -out "$scratch/kit-api"
expect "native: kit from the firmware API service" 0 "Комплект прошивок: $scratch/kit-api
gateways, канал test, действителен до 2099-01-01T00:00:00Z
  PID 0801  версия 1.23  442368 байт  $gw_sha.bin
" ""
same "native: the service's envelope byte for byte" \
  "$(sha256sum <"$scratch/publication/gateways/catalog.json")" "$(sha256sum <"$scratch/kit-api/catalog.json")"
same "native: one family's kit is its publication folder with kit.json" "$gw_sha.bin catalog.json kit.json" \
  "$(cd "$scratch/kit-api" && find . -mindepth 1 | sed 's|^\./||' | sort | tr '\n' ' ' | sed 's/ $//')"
capture env SSL_CERT_FILE="$ca/ca.pem" "$native" -fetch-kit -json -config "$scratch/https.json" \
  -family orvell-arc-m -pid 0401 -out "$scratch/kit-https"
expect "native: kit from the signed HTTPS catalog, -json" 0 \
  "{\"schema\":1,\"families\":[{\"family\":\"orvell-arc-m\",\"channel\":\"test\",\"expires_at\":\"2099-01-01T00:00:00Z\",\"releases\":[$arc_entry]}]}
" ""
same "native: the served catalog byte for byte" "$(sha256sum <"$scratch/pub/orvell-arc-m/catalog.json")" \
  "$(sha256sum <"$scratch/kit-https/catalog.json")"
capture env SSL_CERT_FILE="$ca/ca.pem" "$native" -fetch-kit -config "$scratch/api.json" \
  -family gateways -pid 0801 -out "$scratch/kit-api"
expect "native: a kit never replaces a folder" 1 "" $'Папка публикации уже существует\n'
capture "$native" release verify -source "$scratch/kit-api" -channel test -public-key "$api_key"
expect "native: release verify accepts the kit" 0 "" ""
capture "$native" release verify -source "$scratch/kit-https" -channel test -public-key "$https_key"
expect "native: release verify accepts the HTTPS kit" 0 "" ""
capture "$native" release verify -source "$scratch/kit-api" -family orvell-arc-m -channel test -public-key "$api_key"
expect "native: release verify of a family the kit does not hold" 1 "" \
  $'В комплекте прошивок нет каталога семейства orvell-arc-m\n'
capture "$native" release verify -source "$scratch/kit-api" -channel production -public-key "$api_key"
expect "native: release verify of the kit on another channel" 1 "" \
  $'Каталог предназначен для другого семейства приборов или канала\n'

stop_servers
kit_config kit-api.json kit-api "$api_key"
kit_config kit-https.json kit-https "$https_key"
capture "$native" -check-catalog -config "$scratch/kit-api.json"
expect "native, servers stopped: -check-catalog reads the kit" 0 \
  "{\"schema\":2,\"releases\":[$api_entry]}"$'\n' ""
capture "$native" -check-catalog -catalog "$scratch/kit-https/catalog.json" -config "$scratch/kit-https.json"
expect "native: -catalog wins over -config and the built-in key verifies no test kit" 1 "" \
  $'Не удалось проверить подпись каталога\n'
capture "$native" -check-catalog -config "$scratch/kit-https.json"
expect "native, servers stopped: the HTTPS kit" 0 "{\"schema\":2,\"releases\":[$arc_entry]}"$'\n' ""
# A kit whose catalog expires a few seconds from now: valid until then, refused after.
cp -r "$scratch/kit-https" "$scratch/kit-short"
expires="$(date -u -d '+4 seconds' +%Y-%m-%dT%H:%M:%SZ)"
sign "$seed" orvell-arc-m test "$expires" "$scratch/work/short.json" "$arc_entry"
cp "$scratch/work/short.json" "$scratch/kit-short/catalog.json"
kit_config kit-short.json kit-short "$https_key"
capture "$native" -check-catalog -config "$scratch/kit-short.json"
expect "native: a kit before its expiry" 0 "{\"schema\":2,\"releases\":[$arc_entry]}"$'\n' ""
until [[ "$(date -u +%Y-%m-%dT%H:%M:%SZ)" > "$expires" ]]; do sleep 0.2; done
capture "$native" -check-catalog -config "$scratch/kit-short.json"
expect "native: the same kit at its expiry names the day and what to do" 1 "" \
  "Срок действия комплекта прошивок истёк $expires. Получите новый комплект командой -fetch-kit там, где есть интернет"$'\n'

# --- Windows under Wine: a gateway and an ARC device ---------------------------------------
if ! wine_prefix_init || ! wine_trust_ca "$ca/ca.pem" >/dev/null 2>&1; then
  failcase "wine prefix with the test CA"
  finish
  exit
fi
winpath() { wine64 winepath -w "$1" 2>/dev/null | tr -d '\r'; }
devices() {
  sim_gateway e f "$scratch/gw" 0801 1111111111 1.22 &&
    sim_device_folders "$scratch/arc" arc 0401 33333333333 2.00 &&
    sim_drive_add g OARC_SET fat16 "$scratch/arc/sets" removable &&
    sim_drive_add k OARC_DAT fat32 "$scratch/arc/data" removable
}
devices || failcase "simulated devices"

# Fetching needs the servers again: the same publications, on new ports. The old port files
# go first, or their last contents could be read before the new servers write theirs.
rm -f "$scratch/service.out" "$scratch/server.out"
api_service
serve_publications
capture timeout 120 "$win_wine" "$windows" -fetch-kit -json -config "$(winpath "$scratch/api.json")" \
  -out "$(winpath "$scratch/wkit-api")"
expect "wine: a kit for both connected devices from the service" 0 "*" ""
same "wine: one family folder each" "gateways kit.json orvell-arc-m" "$(ls "$scratch/wkit-api" 2>/dev/null | tr '\n' ' ' | sed 's/ $//')"
capture timeout 120 "$win_wine" "$windows" -fetch-kit -config "$(winpath "$scratch/https.json")" \
  -out "$(winpath "$scratch/wkit-https")"
expect "wine: a kit for both connected devices from the HTTPS catalog" 0 "*" ""
same "wine: the HTTPS kit's catalogs byte for byte" \
  "$(cat "$scratch/pub/gateways/catalog.json" "$scratch/pub/orvell-arc-m/catalog.json" | sha256sum)" \
  "$(cat "$scratch/wkit-https/gateways/catalog.json" "$scratch/wkit-https/orvell-arc-m/catalog.json" | sha256sum)"
capture timeout 120 "$win_wine" "$windows" release verify -source "$(winpath "$scratch/wkit-api")" \
  -channel test -public-key "$public_key"
expect "wine: release verify accepts the kit" 0 "" ""
api_key="$public_key"
stop_servers

# flash KIT_CONFIG: -flash -all -json of both devices, each answering by itself.
flash() {
  local n
  for n in gw arc; do
    "$sim" live "$scratch/$n" --settle-ms 1500 >"$scratch/sim-$n.log" 2>&1 &
    sims+=($!)
    wait_line "$scratch/sim-$n.log" "watching $scratch/$n/sets" || failcase "$n watches" "$(cat "$scratch/sim-$n.log")"
  done
  capture timeout 180 "$win_wine" "$windows" -flash -all -json -config "$(winpath "$scratch/$1")"
  stop_sims
}
summary() { python3 -c 'import json,sys; o=json.loads(open(sys.argv[1],encoding="utf-8").read().splitlines()[-1]); print(o["summary"], " ".join(d["pid"]+":"+d["state"] for d in o["devices"]))' "$out"; }
versions() { grep -h '^FW_VERSION=' "$scratch/gw/sets/SETTINGS.TXT" "$scratch/arc/sets/SETTINGS.TXT" | tr -d '\r' | tr '\n' ' '; }
tree() { (cd "$scratch" && find gw arc -type f -exec sha256sum {} + | sort); }

kit_config wkit-api.json wkit-api "$api_key"
kit_config wkit-https.json wkit-https "$https_key"
flash wkit-api.json
expect "wine, servers stopped: -flash from the service's kit" 0 "*" ""
same "wine: both updated from the service's kit" "success 0801:updated 0401:updated" "$(summary)"
same "wine: the versions the service offered" "FW_VERSION=1.23 FW_VERSION=2.50 " "$(versions)"
# The window, with the servers stopped, from the HTTPS kit: both devices, one after the other,
# by real clicks. Without a display (scripts/test starts Xvfb) this part is counted as failed.
if [[ -n "${KELVRA_WINE_DISPLAY:-}" ]]; then
  source "$(dirname "$0")/window_lib.sh"
  ready="Доступно обновление" done="Прошивка успешно обновлена"
  for n in gw arc; do
    "$sim" live "$scratch/$n" --settle-ms 1500 >"$scratch/sim-$n.log" 2>&1 &
    sims+=($!)
    wait_line "$scratch/sim-$n.log" "watching $scratch/$n/sets" || failcase "$n watches" "$(cat "$scratch/sim-$n.log")"
  done
  wine64 "$windows" -config "$(winpath "$scratch/wkit-https.json")" >"$scratch/window.out" 2>&1 &
  program=$!
  wait_text $status "$ready" 60000 "window: the first device is offered the kit's image"
  report
  first="$(text_of $pid)"
  click $update
  wait_text $status "$done" 90000 "window: the first device is updated from the kit"
  shot kit-first-updated
  click $chooser
  wait_text $status "$ready" 60000 "window: the second device is offered the kit's image"
  report
  second="$(text_of $pid)"
  click $update
  wait_text $status "$done" 90000 "window: the second device is updated from the kit"
  shot kit-second-updated
  same "window: both devices, each once" "0401 0801" "$(printf '%s\n' "$first" "$second" | sort | tr '\n' ' ' | sed 's/ $//')"
  click $close
  ended "window: closes after the updates"
  program=""
  stop_sims
  same "window: the versions the HTTPS catalog offered" "FW_VERSION=1.24 FW_VERSION=2.51 " "$(versions)"
else
  failcase "window" "KELVRA_WINE_DISPLAY is not set: scripts/test starts Xvfb"
fi
flash wkit-https.json
expect "wine: -flash from the HTTPS kit after the window" 0 "*" ""
same "wine: nothing more to do" "not-needed 0801:not-needed 0401:not-needed" "$(summary)"

# --- refusals: nothing written to either device ---------------------------------------------
sim_drives_clear
devices || failcase "simulated devices again"
other=$(printf '6f%.0s' {1..32})
# refused NAME MESSAGE: the kit wkit-bad is refused by -flash with MESSAGE, the devices untouched.
refused() {
  local before
  before="$(tree)"
  kit_config wkit-bad.json wkit-bad "$https_key"
  capture timeout 180 "$win_wine" "$windows" -flash -all -json -config "$(winpath "$scratch/wkit-bad.json")"
  expect "wine: $1" 1 "" "$2"$'\n'
  same "wine: $1: nothing written" "$before" "$(tree)"
}
fresh() { rm -rf "$scratch/wkit-bad" && cp -r "$scratch/wkit-https" "$scratch/wkit-bad"; }
fresh
sign "$other" gateways test 2099-01-01T00:00:00Z "$scratch/wkit-bad/gateways/catalog.json.new" "$gw_entry"
mv -f "$scratch/wkit-bad/gateways/catalog.json.new" "$scratch/wkit-bad/gateways/catalog.json"
refused "re-signed with another key" "Не удалось проверить подпись каталога"
fresh
sign "$seed" gateways production 2099-01-01T00:00:00Z "$scratch/wkit-bad/gateways/catalog.json.new" "$gw_entry"
mv -f "$scratch/wkit-bad/gateways/catalog.json.new" "$scratch/wkit-bad/gateways/catalog.json"
refused "another channel" "Каталог предназначен для другого семейства приборов или канала"
fresh
sign "$seed" orvell-arc-m test 2020-01-01T00:00:00Z "$scratch/wkit-bad/orvell-arc-m/catalog.json.new" "$arc_entry"
mv -f "$scratch/wkit-bad/orvell-arc-m/catalog.json.new" "$scratch/wkit-bad/orvell-arc-m/catalog.json"
refused "past its expiry" "Срок действия комплекта прошивок истёк 2020-01-01T00:00:00Z. Получите новый комплект командой -fetch-kit там, где есть интернет"
# A changed image byte passes the catalog and is refused by the image check before the write.
fresh
gw_file="$(ls "$scratch/wkit-bad/gateways" | grep '\.bin$')"
printf '\x5a' | dd of="$scratch/wkit-bad/gateways/$gw_file" bs=1 seek=4096 conv=notrunc 2>/dev/null
before="$(tree)"
kit_config wkit-bad.json wkit-bad "$https_key"
for n in gw arc; do
  "$sim" live "$scratch/$n" --settle-ms 1500 >"$scratch/sim-$n.log" 2>&1 &
  sims+=($!)
  wait_line "$scratch/sim-$n.log" "watching $scratch/$n/sets" || failcase "$n watches" "$(cat "$scratch/sim-$n.log")"
done
capture timeout 180 "$win_wine" "$windows" -flash -serial 1111111111 -json -config "$(winpath "$scratch/wkit-bad.json")"
stop_sims
expect "wine: an image byte changed" 1 "*" ""
same "wine: an image byte changed: the gateway refused" "failed 0801:failed" "$(summary)"
same "wine: an image byte changed: nothing written" "$before" "$(tree)"

finish
