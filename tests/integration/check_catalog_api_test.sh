#!/usr/bin/env bash
# -check-catalog against the firmware API ("api-v1" in updater.json) with the real executables
# and the local firmware API service (tools/firmware_api_server.cpp): the Linux one natively
# with no device, the Windows one under wine64 with a simulated gateway.
set -u
source "$(dirname "$0")/lib.sh"
source "$repo/scripts/wine/lib.sh"
native="$repo/build/native/kelvra-updater"
windows="$repo/build/win64/KelvraUpdater.exe"
tool="$repo/build/native/fixture_tool"
service_pid=""
trap 'sim_drives_clear; [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null; rm -rf "$scratch"' EXIT

# --- the service -----------------------------------------------------------------------------
api_service

# The service's log since the last reset, one line per request: OPERATION STATUS BODY, with the
# body's quotes unescaped. The log is one compact JSON array whose objects start with
# "authorization" (keys in order), and request bodies are escaped strings.
requests() {
  local line op status body
  local op_re='"operation":"?([a-z]*)' status_re='"status":([0-9]*)' body_re='"body":"(([^"\\]|\\.)*)"'
  curl -sf "http://127.0.0.1:$control/requests" | sed 's/},{"authorization"/}\n{"authorization"/g' |
    while IFS= read -r line || [[ -n "$line" ]]; do
      [[ "$line" == "[]" ]] && continue
      op="" status="" body=""
      [[ "$line" =~ $op_re ]] && op="${BASH_REMATCH[1]}"
      [[ "$line" =~ $status_re ]] && status="${BASH_REMATCH[1]}"
      [[ "$line" =~ $body_re ]] && body="${BASH_REMATCH[1]//\\\"/\"}"
      printf '%s %s %s\n' "$op" "$status" "$body"
    done
}
# The value of one header in every logged request, in order ("-" where it is missing).
header_of_each() {
  local line re='\["'"$1"'","([^"]*)"\]'
  curl -sf "http://127.0.0.1:$control/requests" | sed 's/},{"authorization"/}\n{"authorization"/g' |
    while IFS= read -r line || [[ -n "$line" ]]; do
      [[ "$line" == "[]" ]] && continue
      if [[ "$line" =~ $re ]]; then echo "${BASH_REMATCH[1]}"; else echo -; fi
    done
}
# The ticket the last ticket answer carried.
issued_ticket() {
  curl -sf "http://127.0.0.1:$control/requests" | grep -o '"ticket":"[0-9a-f]*"' | tail -n 1 | cut -d'"' -f4
}
# expect_requests NAME LINES...: the service's log is exactly these lines.
expect_requests() {
  local name="$1" got want
  shift
  got="$(requests)"
  want="$(printf '%s\n' "$@")"
  [[ $# -eq 0 ]] && want=""
  if [[ "$got" == "$want" ]]; then pass; else failcase "$name: requests" "got:  ${got//$'\n'/ | }" "want: ${want//$'\n'/ | }"; fi
}

printf '{"catalog":"%s","catalog_channel":"test","catalog_public_key":"%s","catalog_protocol":"api-v1"}' \
  "$url" "$public_key" >"$scratch/updater.json"
"$tool" image 0801 0x1023 "$scratch/0801.bin"
entry="$("$tool" entry "$scratch/0801.bin")"
sha="$(sha256sum "$scratch/0801.bin" | cut -c1-64)"
line="{\"schema\":2,\"releases\":[$entry]}"$'\n'
identity='{"family":"gateways","pid":"0801"}'
ticket_request="{\"family\":\"gateways\",\"pid\":\"0801\",\"sha256\":\"$sha\"}"

# --- native: no device, so nothing is asked ----------------------------------------------------
service reset
capture env SSL_CERT_FILE="$ca/ca.pem" "$native" -check-catalog -config "$scratch/updater.json"
expect "native: no device" 1 "" $'Подключите прибор по USB и дождитесь появления обоих дисков\n'
expect_requests "native: no device"

# --- Windows under Wine with a simulated gateway -----------------------------------------------
if ! wine_prefix_init || ! wine_trust_ca "$ca/ca.pem" >/dev/null 2>&1; then
  failcase "wine prefix with the test CA"
  finish
  exit
fi
winconfig="$(wine64 winepath -w "$scratch/updater.json" 2>/dev/null | tr -d '\r')"
sim_gateway e f "$scratch/dev" 0801 1234567890 1.0

service reset
capture timeout 120 wine64 "$windows" -check-catalog -config "$winconfig"
expect "wine: the gateway's image through the service" 0 "$line" ""
ticket="$(issued_ticket)"
expect_requests "wine: the gateway's image through the service" "check 200 $identity" \
  "check 200 $identity" "ticket 200 $ticket_request" "download 200 {\"ticket\":\"$ticket\"}" \
  "check 200 $identity"
got="$(header_of_each Accept | tr '\n' ' ')"
want="application/json application/json application/json application/octet-stream application/json "
[[ "$got" == "$want" ]] && pass || failcase "wine: Accept of each request" "got:  $got" "want: $want"
for h in Content-Type:application/json Cache-Control:no-store; do
  got="$(header_of_each "${h%%:*}" | sort -u)"
  [[ "$got" == "${h#*:}" ]] && pass || failcase "wine: ${h%%:*} of each request" "got: $got"
done

# Misbehaviour the client must refuse; each row: ORDER (for POST /order), STDERR, and the
# operations the service saw.
changed=$'PID 0801: Каталог изменился. Нажмите «Проверить» и повторите обновление\n'
refusals=(
  '{"operation":"download","fault":"switch-catalog","catalogFile":"changed.json"}'
  "$changed" "check check ticket download check"
  '{"operation":"download","fault":"altered"}'
  $'PID 0801: Загруженный BIN не прошёл проверку целостности\n' "check check ticket download"
  '{"operation":"download","fault":"status","status":410}'
  $'PID 0801: Разрешение на загрузку истекло. Повторите обновление\n' "check check ticket download"
  '{"operation":"ticket","fault":"status","status":429}'
  $'PID 0801: Слишком много загрузок. Повторите попытку позже\n' "check check ticket"
)
for ((i = 0; i < ${#refusals[@]}; i += 3)); do
  order="${refusals[i]}"
  service reset
  service order "$order" || failcase "order $order"
  capture timeout 120 wine64 "$windows" -check-catalog -config "$winconfig"
  expect "wine: $order" 1 "" "${refusals[i + 1]}"
  got="$(requests | cut -d' ' -f1 | tr '\n' ' ')"
  [[ "$got" == "${refusals[i + 2]} " ]] && pass || failcase "wine: $order: operations" "got:  $got" "want: ${refusals[i + 2]}"
done

service reset
finish
