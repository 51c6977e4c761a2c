#!/usr/bin/env bash
# Makes the publication folder that tools/firmware_api_server serves in tests and the demo:
# firmware images named by their digests and catalogs signed with a throwaway seed.
#
#   make_api_publication.sh DIR SEED_HEX [FIXTURE_TOOL]
#
# DIR/gateways/      images of PID 0801 (version word 0x1023), 0802 (0x1105), and 0801 (0x1024)
#                    for a changed catalog
#   catalog.json     test channel, 0801 (0x1023) and 0802, expires 2099
#   changed.json     test channel, 0801 (0x1024) and 0802, expires 2099
#   expired.json     test channel, as catalog.json but expired in 2020
#   production.json  production channel, as catalog.json
# DIR/orvell-arc-m/  an image of PID 0401 (0x2050)
#   catalog.json     test channel, expires 2099
# The images are fixture_tool's, so tests can make the same bytes in code (test::makeImage).
set -euo pipefail
dir="$1"
seed="$2"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tool="${3:-$repo/build/native/fixture_tool}"

rm -rf "$dir"
mkdir -p "$dir/gateways" "$dir/orvell-arc-m"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# image FAMILY PID VERSION_WORD: writes the image under its digest, prints its catalog entry.
image() {
  "$tool" image "$2" "$3" "$work/image.bin"
  local sha
  sha="$(sha256sum "$work/image.bin" | cut -c1-64)"
  mv "$work/image.bin" "$dir/$1/$sha.bin"
  "$tool" entry "$dir/$1/$sha.bin"
}

# sign FAMILY CHANNEL EXPIRES OUT ENTRY...: a signed catalog of these entries.
sign() {
  local family="$1" channel="$2" expires="$3" out="$4"
  shift 4
  local IFS=,
  printf '{"schema":2,"releases":[%s]}' "$*" >"$work/payload.json"
  "$tool" sign "$seed" "$family" "$channel" "$expires" "$work/payload.json" "$dir/$family/$out"
}

gw1="$(image gateways 0801 0x1023)"
gw2="$(image gateways 0802 0x1105)"
gw1new="$(image gateways 0801 0x1024)"
sign gateways test 2099-01-01T00:00:00Z catalog.json "$gw1" "$gw2"
sign gateways test 2099-01-01T00:00:00Z changed.json "$gw1new" "$gw2"
sign gateways test 2020-01-01T00:00:00Z expired.json "$gw1" "$gw2"
sign gateways production 2099-01-01T00:00:00Z production.json "$gw1" "$gw2"
arc="$(image orvell-arc-m 0401 0x2050)"
sign orvell-arc-m test 2099-01-01T00:00:00Z catalog.json "$arc"
