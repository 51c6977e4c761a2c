#!/usr/bin/env bash
# Publishing end to end with the real executables, natively and under wine64: a key from
# "release keygen", a publication folder from "release build", "release verify" with the
# printed key, the envelope checked by openssl, and the folder served over HTTPS and accepted
# by -check-catalog. Also -index-bins on a folder of a gateway and an ARC image.
set -u
source "$(dirname "$0")/lib.sh"
source "$repo/scripts/wine/lib.sh"
native="$repo/build/native/kelvra-updater"
windows="$repo/build/win64/KelvraUpdater.exe"
tool="$repo/build/native/fixture_tool"
server_pid=""
trap '[[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null; rm -rf "$scratch"' EXIT

# --- fixtures ------------------------------------------------------------------------------
mkdir -p "$scratch/src"
"$tool" image 0801 0x1023 "$scratch/src/0801.bin"
"$tool" image 0802 0x1105 "$scratch/src/0802.bin"
mkdir -p "$scratch/index-src"
"$tool" image 0801 0x1023 "$scratch/index-src/gw.bin"
"$tool" image 0401 0x2000 "$scratch/index-src/arc.bin"

if [[ -n "${KELVRA_TEST_CA_FILE:-}" ]]; then
  ca="$(dirname "$KELVRA_TEST_CA_FILE")"
else
  ca="$scratch/ca"
  bash "$repo/tools/make_test_ca.sh" "$ca" >/dev/null 2>&1
fi

# serve ROOT: an HTTPS server for ROOT on a free port, in $port.
serve() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -f "$scratch/server.out"
  "$repo/build/native/https_test_server" --cert "$ca/server.pem" --key "$ca/server.key" \
    --root "$1" >"$scratch/server.out" 2>"$scratch/server.log" &
  server_pid=$!
  for ((i = 0; i < 100; i++)); do [[ -s "$scratch/server.out" ]] && break; sleep 0.1; done
  port="$(sed -n 's/.*"https":\([0-9]*\).*/\1/p' "$scratch/server.out")"
}

# openssl_verifies PUB KEYHEX: the envelope's signature checks with openssl and the raw key.
openssl_verifies() {
  local envelope dir="$scratch/openssl"
  rm -rf "$dir" && mkdir -p "$dir"
  envelope="$(cat "$1/catalog.json")"
  sed -n 's/.*"payload":"\([^"]*\)".*/\1/p' <<<"$envelope" | base64 -d >"$dir/payload"
  sed -n 's/.*"signature":"\([^"]*\)".*/\1/p' <<<"$envelope" | base64 -d >"$dir/signature"
  { echo "-----BEGIN PUBLIC KEY-----"
    printf '302a300506032b6570032100%s' "$2" | xxd -r -p | base64
    echo "-----END PUBLIC KEY-----"; } >"$dir/pub.pem"
  openssl pkeyutl -verify -pubin -inkey "$dir/pub.pem" -rawin -in "$dir/payload" \
    -sigfile "$dir/signature" >/dev/null 2>&1
}

# published_as_digests PUB: catalog.json and one <sha256>.bin per source image, nothing else.
published_as_digests() {
  local want have
  want="$( (echo catalog.json; for f in "$scratch"/src/*.bin; do echo "$(sha256sum "$f" | cut -c1-64).bin"; done) | sort)"
  have="$(ls -A "$1" | sort)"
  [[ "$want" == "$have" ]]
}

# round_trip LABEL RUN PATHFN SEP: the whole publishing flow with one executable; SEP is the
# path separator the executable's users type.
round_trip() {
  local label="$1" run="$2" pathfn="$3" sep="$4" key pub public_key
  key="$scratch/$label.key"
  pub="$scratch/$label/gateways"
  mkdir -p "$scratch/$label"

  capture $run release keygen -key "$($pathfn "$key")"
  expect "$label: keygen prints only the public key" 0 "*" ""
  public_key="$(cat "$out")"
  [[ "$public_key" =~ ^[0-9a-f]{64}$ ]] && pass || failcase "$label: public key text" "$public_key"
  [[ "$(wc -c <"$key")" == 65 ]] && ! grep -q "$(head -c 64 "$key")" "$out" && pass ||
    failcase "$label: key file of 65 bytes, never printed"
  capture $run release keygen -key "$($pathfn "$key")"
  expect "$label: keygen over an existing key fails" 1 "" "*"

  capture $run release build -key "$($pathfn "$key")" -family gateways -channel test \
    -source "$($pathfn "$scratch/src")" -out "$($pathfn "$pub")"
  expect "$label: build" 0 "" ""
  published_as_digests "$pub" && pass || failcase "$label: publication folder" "$(ls -A "$pub")"
  capture $run release build -key "$($pathfn "$key")" -family gateways -channel test \
    -source "$($pathfn "$scratch/src")" -out "$($pathfn "$pub")"
  expect "$label: build into an existing folder" 1 "" $'Папка публикации уже существует\n'
  # A trailing separator, as shell completion leaves one, names the same new folder.
  capture $run release build -key "$($pathfn "$key")" -family gateways -channel test \
    -source "$($pathfn "$scratch/src")" -out "$($pathfn "$scratch/$label/slash")$sep$sep"
  expect "$label: build with trailing separators" 0 "" ""
  published_as_digests "$scratch/$label/slash" && pass ||
    failcase "$label: publication folder from -out with trailing separators" "$(ls -A "$scratch/$label")"

  capture $run release verify -source "$($pathfn "$pub")" -family gateways -channel test \
    -public-key "$public_key"
  expect "$label: verify with the printed key" 0 "" ""
  capture $run release verify -source "$($pathfn "$pub")" -family orvell-arc-m -channel test \
    -public-key "$public_key"
  expect "$label: verify for another family" 1 "" \
    $'Каталог предназначен для другого семейства приборов или канала\n'
  openssl_verifies "$pub" "$public_key" && pass || failcase "$label: openssl verifies the envelope"

  serve "$scratch/$label"
  printf '{"catalog":"https://127.0.0.1:%s/gateways/catalog.json","catalog_channel":"test","catalog_public_key":"%s"}' \
    "$port" "$public_key" >"$scratch/$label.updater.json"
  capture env SSL_CERT_FILE="$ca/ca.pem" $run -check-catalog -config "$($pathfn "$scratch/$label.updater.json")"
  expect "$label: -check-catalog accepts the served folder" 0 "*" ""
  grep -q "$(sha256sum "$scratch/src/0802.bin" | cut -c1-64)" "$out" && pass ||
    failcase "$label: -check-catalog lists the images" "$(cat "$out")"

  local index="$scratch/$label-index"
  cp -r "$scratch/index-src" "$index"
  capture $run -index-bins "$($pathfn "$index")"
  expect "$label: -index-bins" 0 "" ""
  capture $run -check-catalog -catalog "$($pathfn "$index/catalog.json")"
  expect "$label: the index is a local catalog" 0 "*" ""
  grep -q '"file": "arc.bin"' "$index/catalog.json" && grep -q '"file": "gw.bin"' "$index/catalog.json" &&
    [[ "$(tail -c 2 "$index/catalog.json" | xxd -p)" == 7d0a ]] && pass ||
    failcase "$label: index names both images" "$(cat "$index/catalog.json")"
}

same() { printf '%s' "$1"; }
winpath() { wine64 winepath -w "$1" 2>/dev/null | tr -d '\r'; }

# --- native --------------------------------------------------------------------------------
round_trip native "$native" same /
[[ "$(stat -c %a "$scratch/native.key")" == 600 && "$(stat -c %a "$scratch/native/gateways")" == 700 ]] &&
  pass || failcase "native: key file 0600 and publication folder 0700"

# --- Windows under Wine --------------------------------------------------------------------
# A prefix of this run's own, removed with the scratch folder: nothing is shared with other runs
# or other users of the machine.
export KELVRA_WINEPREFIX="$scratch/wine-prefix"
if wine_prefix_init && wine_trust_ca "$ca/ca.pem" >/dev/null 2>&1; then
  round_trip wine64 "timeout 120 wine64 $windows" winpath '\'
else
  failcase "wine prefix with the test CA"
fi
timeout 60 wineserver -k >/dev/null 2>&1

finish
