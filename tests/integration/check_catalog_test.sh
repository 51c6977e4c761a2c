#!/usr/bin/env bash
# -check-catalog end to end with the real executables: the Linux one natively, the Windows one
# under Wine (with KELVRA_TEST_ARCH=x86 the x86 one alone), against local catalogs and a signed catalog served over HTTPS on 127.0.0.1.
set -u
source "$(dirname "$0")/lib.sh"
source "$repo/scripts/wine/lib.sh"
native="$repo/build/native/kelvra-updater"
windows="$win_exe"
tool="$repo/build/native/fixture_tool"
seed=$(printf '6b%.0s' {1..32})
server_pid=""
trap '[[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null; rm -rf "$scratch"' EXIT

# --- fixtures ------------------------------------------------------------------------------
local_dir="$scratch/local"
mkdir -p "$local_dir" "$scratch/pub/gateways"
"$tool" image 0801 0x1023 "$local_dir/0801.bin"
"$tool" image 0802 0x1105 "$local_dir/0802.bin"
entry() { "$tool" entry "$1" | sed "s/\"file\":\"[0-9a-f]*\\.bin\"/\"file\":\"$2\"/"; }
printf '{"schema":1,"releases":[%s,%s]}' "$(entry "$local_dir/0801.bin" 0801.bin)" \
  "$(entry "$local_dir/0802.bin" 0802.bin)" >"$local_dir/catalog.json"
local_line="$(tr -d '\n' <"$local_dir/catalog.json")"$'\n'
mkdir -p "$scratch/missing"
cp "$local_dir/catalog.json" "$local_dir/0801.bin" "$scratch/missing/"

# A signed catalog as a publisher serves it: images under their digests beside catalog.json.
for f in "$local_dir"/080?.bin; do cp "$f" "$scratch/pub/gateways/$(sha256sum "$f" | cut -c1-64).bin"; done
printf '{"schema":2,"releases":[%s,%s]}' "$("$tool" entry "$local_dir/0801.bin")" \
  "$("$tool" entry "$local_dir/0802.bin")" >"$scratch/payload.json"
"$tool" sign "$seed" gateways test 2099-01-01T00:00:00Z "$scratch/payload.json" "$scratch/pub/gateways/catalog.json"
"$tool" sign "$seed" gateways test 2020-01-01T00:00:00Z "$scratch/payload.json" "$scratch/pub/gateways/expired.json"
public_key="$("$tool" public-key "$seed")"
signed_line="{\"schema\":2,\"releases\":[$("$tool" entry "$local_dir/0801.bin"),$("$tool" entry "$local_dir/0802.bin")]}"$'\n'

# The test run's CA when there is one (the Wine prefix trusts a single test CA at a time).
if [[ -n "${KELVRA_TEST_CA_FILE:-}" ]]; then
  ca="$(dirname "$KELVRA_TEST_CA_FILE")"
else
  ca="$scratch/ca"
  bash "$repo/tools/make_test_ca.sh" "$ca" >/dev/null 2>&1
fi
"$repo/build/native/https_test_server" --cert "$ca/server.pem" --key "$ca/server.key" \
  --root "$scratch/pub" >"$scratch/server.out" 2>"$scratch/server.log" &
server_pid=$!
for ((i = 0; i < 100; i++)); do [[ -s "$scratch/server.out" ]] && break; sleep 0.1; done
port="$(sed -n 's/.*"https":\([0-9]*\).*/\1/p' "$scratch/server.out")"
config() {
  printf '{"catalog":"https://127.0.0.1:%s/gateways/%s","catalog_channel":"test","catalog_public_key":"%s"}' \
    "$port" "$1" "$public_key" >"$scratch/$1.updater.json"
}
config catalog.json
config expired.json

# --- native --------------------------------------------------------------------------------
if [[ "${KELVRA_TEST_ARCH:-x64}" != x86 ]]; then
  capture "$native" -check-catalog -catalog "$local_dir/catalog.json"
  expect "native: local catalog with two images" 0 "$local_line" ""
  capture "$native" -check-catalog -catalog "$scratch/missing/catalog.json"
  expect "native: missing second image" 1 "" "*"
  grep -q '^PID 0802: .*0802\.bin' "$err" && pass || failcase "native: missing image names its PID" "$(cat "$err")"
  capture env SSL_CERT_FILE="$ca/ca.pem" "$native" -check-catalog -config "$scratch/catalog.json.updater.json"
  expect "native: signed catalog over HTTPS" 0 "$signed_line" ""
  capture env SSL_CERT_FILE="$ca/ca.pem" "$native" -check-catalog -config "$scratch/expired.json.updater.json"
  expect "native: expired signed catalog" 1 "" $'Срок действия каталога истёк\n'
fi

# --- Windows under Wine --------------------------------------------------------------------
if wine_prefix_init && wine_trust_ca "$ca/ca.pem" >/dev/null 2>&1; then
  win() { capture timeout 120 "$win_wine" "$windows" "$@"; }
  winpath() { wine64 winepath -w "$1" 2>/dev/null | tr -d '\r'; }
  win -check-catalog -catalog "$(winpath "$local_dir/catalog.json")"
  expect "wine: local catalog with two images" 0 "$local_line" ""
  win -check-catalog -catalog "$(winpath "$scratch/missing/catalog.json")"
  expect "wine: missing second image" 1 "" "*"
  grep -q '^PID 0802: .*0802\.bin' "$err" && pass || failcase "wine: missing image names its PID" "$(cat "$err")"
  win -check-catalog -config "$(winpath "$scratch/catalog.json.updater.json")"
  expect "wine: signed catalog over HTTPS" 0 "$signed_line" ""
  win -check-catalog -config "$(winpath "$scratch/expired.json.updater.json")"
  expect "wine: expired signed catalog" 1 "" $'Срок действия каталога истёк\n'
else
  failcase "wine prefix with the test CA"
fi

finish
