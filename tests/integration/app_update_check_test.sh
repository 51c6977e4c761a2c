#!/usr/bin/env bash
# -check-app-update end to end, natively and under wine64: the program built for the test
# servers (kelvra_updater_testserver: its update manifest at https://127.0.0.1:PORT/..., signed
# with a throwaway key) asks a local HTTPS server, which serves the manifests this script signs.
# One JSON line for a newer, an equal and an older version; the refusals of a bad signature, an
# expired manifest and a newer version without an executable for the build; a stalled server
# cut off by the check's own time limit. Then the folder that "app-release build" makes from
# the two real executables, served as it is: verified by "app-release verify", by openssl, and
# accepted by the program; refused builds leave nothing behind.
set -u
source "$(dirname "$0")/lib.sh"
source "$repo/scripts/wine/lib.sh"
tool="$repo/build/native/fixture_tool"
native="$repo/build/native/kelvra_updater_testserver"
windows="$repo/build/win64/kelvra_updater_testserver.exe"
seed="$(printf '74%.0s' $(seq 32))"   # the throwaway key the test build trusts
other_seed="$(printf '6f%.0s' $(seq 32))"
folder="/klv-documents/apps/kelvra-updater/update"
update_pid=""
trap '[[ -n "$update_pid" ]] && kill "$update_pid" 2>/dev/null; rm -rf "$scratch"' EXIT

port="$(sed -n 's/^KELVRA_TEST_APP_PORT:STRING=//p' "$repo/build/native/CMakeCache.txt")"
root="$scratch/root"
mkdir -p "$root$folder"
if ! update_server "$root" "$port"; then
  finish
  exit 1
fi
# The port is fixed: a second server (another run's) must be refused it, never share it with
# this one, or each would answer some of the other's requests.
if timeout 10 "$repo/build/native/https_test_server" --cert "$ca/server.pem" --key "$ca/server.key"      --root "$root" --https-port "$port" >/dev/null 2>"$scratch/second-server.log"; then
  failcase "a second server on port $port is refused" "it ran and stopped"
elif grep -q "cannot listen" "$scratch/second-server.log"; then
  pass
else
  failcase "a second server on port $port is refused" "$(cat "$scratch/second-server.log")"
fi

# publish VERSION RELEASES [EXPIRES [SEED]]: the signed manifest the server hands out.
publish() {
  local entries="" arch
  for arch in $2; do
    case "$arch" in
      386) entries+=',{"arch":"386","file":"KelvraUpdater-x86.exe","size":2820096,"sha256":"'"$(printf 'a%.0s' $(seq 64))"'"}' ;;
      amd64) entries+=',{"arch":"amd64","file":"KelvraUpdater.exe","size":2564096,"sha256":"'"$(printf 'b%.0s' $(seq 64))"'"}' ;;
    esac
  done
  printf '{"schema":1,"kind":"kelvra-updater","channel":"test","version":"%s","expires_at":"%s","releases":[%s]}' \
    "$1" "${3:-2099-01-01T00:00:00Z}" "${entries#,}" >"$scratch/payload.json"
  "$tool" sign-payload "${4:-$seed}" "$scratch/payload.json" "$root$folder/catalog.json"
}

installed="$("$native" -version)"
IFS=. read -r major minor patch <<<"$installed"
newer="$((major + 1)).0.0"
if ((patch > 0)); then older="$major.$minor.$((patch - 1))"
elif ((minor > 0)); then older="$major.$((minor - 1)).999"
else older="$((major - 1)).999.999"; fi
line() { printf '{"installed":"%s","latest":"%s","available":%s}\n' "$installed" "$1" "$2"; }

# run_checks NAME COMMAND...: every case with the program started by COMMAND.
run_checks() {
  local name="$1"
  shift
  publish "$newer" "386 amd64"
  capture timeout 120 "$@" -check-app-update
  expect "$name: newer version" 0 "$(line "$newer" true)"$'\n' ""
  publish "$installed" "386 amd64"
  capture timeout 120 "$@" -check-app-update
  expect "$name: the same version" 0 "$(line "$installed" false)"$'\n' ""
  publish "$older" "amd64"
  capture timeout 120 "$@" -check-app-update
  expect "$name: an older version" 0 "$(line "$older" false)"$'\n' ""
  publish "$newer" "386 amd64" 2099-01-01T00:00:00Z "$other_seed"
  capture timeout 120 "$@" -check-app-update
  expect "$name: signed with another key" 1 "" $'Не удалось проверить подпись обновления программы\n'
  publish "$newer" "386 amd64" 2020-01-01T00:00:00Z
  capture timeout 120 "$@" -check-app-update
  expect "$name: expired" 1 "" $'Некорректные сведения об обновлении программы\n'
  publish "$newer" "386"
  capture timeout 120 "$@" -check-app-update
  expect "$name: newer, but only for x86" 1 "" $'Обновление для этой версии Windows недоступно\n'

  # A server that accepts and goes silent: the check's 15-second limit ends it.
  curl -sf -X POST "http://127.0.0.1:$update_control/answer" \
    -d '{"path":"'"$folder"'/catalog.json","delayMs":60000}' >/dev/null
  local started=$SECONDS
  capture timeout 50 "$@" -check-app-update
  local took=$((SECONDS - started))
  if [[ $status == 1 && $took -lt 40 ]] && grep -qx "Время ожидания истекло" "$err"; then
    pass
  else
    failcase "$name: a stalled server" "status $status after $took s" "$(cat "$err")"
  fi
  curl -sf -X POST "http://127.0.0.1:$update_control/reset" >/dev/null
}

export SSL_CERT_FILE="$ca/ca.pem"
run_checks "native" "$native"

# --- the publishing command: its folder, served as it is, is what the program accepts ---------
updater="$repo/build/native/kelvra-updater"
printf '%s\n' "$seed" >"$scratch/app.key"  # a key file as "release keygen" writes it
public_key="$("$tool" public-key "$seed")"
build_args=(-key "$scratch/app.key" -channel test -days 30
  -x86 "$repo/build/win32/KelvraUpdater-x86.exe" -x64 "$repo/build/win64/KelvraUpdater.exe")
rm -rf "${root:?}$folder"
capture "$updater" app-release build -version 1.4 "${build_args[@]}" -out "$root$folder"
expect "app-release build: a version of two numbers" 1 "" \
  $'Версия программы должна состоять из трёх чисел, например 1.4.0\n'
capture "$updater" app-release build -version "$newer" "${build_args[@]}" \
  -x86 "$repo/build/win64/KelvraUpdater.exe" -out "$root$folder"
expect "app-release build: the x64 executable as -x86" 1 "" $'-x86: EXE предназначен для другой системы\n'
leftovers="$(find "$root" -mindepth 1 | sed "s|^$root||" | sort | tr '\n' ' ')"
[[ "$leftovers" == "/klv-documents /klv-documents/apps /klv-documents/apps/kelvra-updater " ]] &&
  pass || failcase "refused builds leave no folder" "found: $leftovers"
capture "$updater" app-release build -version "$newer" "${build_args[@]}" -out "$root$folder"
expect "app-release build" 0 "" ""
capture "$updater" app-release verify -channel test -public-key "$public_key" -source "$root$folder"
expect "app-release verify" 0 "" ""
# The manifest's signature as any Ed25519 implementation checks it.
sed -n 's/.*"payload":"\([^"]*\)".*/\1/p' "$root$folder/catalog.json" | base64 -d >"$scratch/payload"
sed -n 's/.*"signature":"\([^"]*\)".*/\1/p' "$root$folder/catalog.json" | base64 -d >"$scratch/signature"
printf '302a300506032b6570032100%s' "$public_key" | sed 's/../\\x&/g' | xargs -0 printf >"$scratch/public.der"
capture openssl pkeyutl -verify -pubin -keyform DER -inkey "$scratch/public.der" -rawin \
  -in "$scratch/payload" -sigfile "$scratch/signature"
expect "openssl verifies the manifest's signature" 0 $'Signature Verified Successfully\n' "*"
capture "$native" -check-app-update
expect "native: the published folder" 0 "$(line "$newer" true)"$'\n' ""

if [[ -f "$windows" ]]; then
  if wine_prefix_init && wine_trust_ca "$ca/ca.pem" >/dev/null 2>&1; then
    capture timeout 120 wine64 "$windows" -check-app-update
    expect "wine64: the published folder" 0 "$(line "$newer" true)"$'\n' ""
    run_checks "wine64" wine64 "$windows"
  else
    failcase "wine prefix with the test CA"
  fi
else
  failcase "$windows is built"
fi

finish
