# Shared by the integration tests: run a command, capture its streams and status, compare.
# Each test script ends with `finish`, which prints "N passed, M failed".

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
passed=0
failed=0

# The Windows build a Wine test runs and the loader that runs it: the x64 build under wine64, or,
# with KELVRA_TEST_ARCH=x86, the x86 build under the 32-bit loader (scripts/setup-wine32).
if [[ "${KELVRA_TEST_ARCH:-x64}" == x86 ]]; then
  win_build="$repo/build/win32"
  win_exe="$win_build/KelvraUpdater-x86.exe"
  win_wine=wine32
else
  win_build="$repo/build/win64"
  win_exe="$win_build/KelvraUpdater.exe"
  win_wine=wine64
fi
scratch="$(mktemp -d)"
out="$scratch/stdout"
err="$scratch/stderr"
status=0

# capture CMD...: runs it with its streams in $out and $err and its exit status in $status.
capture() {
  status=0
  "$@" >"$out" 2>"$err" || status=$?
}

pass() { passed=$((passed + 1)); }
failcase() {
  failed=$((failed + 1))
  echo "FAIL: $1" >&2
  shift
  for line in "$@"; do echo "  $line" >&2; done
}

# expect NAME STATUS STDOUT STDERR: the last capture ended with exactly these.
# STDOUT/STDERR are compared byte for byte (a trailing line feed included); "*" skips one.
# "@FILE" as STDOUT compares with that file's bytes.
expect() {
  local name="$1" want_status="$2" want_out="$3" want_err="$4"
  local got_out got_err
  if [[ "$want_out" == @* ]]; then want_out="$(cat "${want_out#@}"; printf x)"; want_out="${want_out%x}"; fi
  got_out="$(cat "$out"; printf x)"; got_out="${got_out%x}"
  got_err="$(cat "$err"; printf x)"; got_err="${got_err%x}"
  if [[ "$status" != "$want_status" ]]; then
    failcase "$name" "status $status, want $want_status" "stdout: $got_out" "stderr: $got_err"
  elif [[ "$want_out" != "*" && "$got_out" != "$want_out" ]]; then
    failcase "$name" "stdout: $(printf %q "$got_out")" "want:   $(printf %q "$want_out")"
  elif [[ "$want_err" != "*" && "$got_err" != "$want_err" ]]; then
    failcase "$name" "stderr: $(printf %q "$got_err")" "want:   $(printf %q "$want_err")"
  else
    pass
  fi
}

# api_service: the firmware API service the scripts talk to, as `url`, `control` (its control
# port), `public_key` and `ca` (the folder of the test CA): the one scripts/test started, or,
# when a script runs alone, one of its own with the same publication
# (tools/make_api_publication.sh), whose process is then `service_pid`.
api_service() {
  local tool="$repo/build/native/fixture_tool" seed i
  test_ca
  if [[ -n "${KELVRA_TEST_API_URL:-}" && -n "${KELVRA_TEST_API_CONTROL_PORT:-}" &&
        -n "${KELVRA_TEST_API_PUBLIC_KEY:-}" ]]; then
    url="$KELVRA_TEST_API_URL"
    control="$KELVRA_TEST_API_CONTROL_PORT"
    public_key="$KELVRA_TEST_API_PUBLIC_KEY"
    return
  fi
  seed="$(od -An -tx1 -N32 /dev/urandom | tr -d ' \n')"
  bash "$repo/tools/make_api_publication.sh" "$scratch/publication" "$seed" "$tool"
  "$repo/build/native/firmware_api_server" --publication "$scratch/publication" --channel test \
    --cert "$ca/server.pem" --key "$ca/server.key" >"$scratch/service.out" 2>"$scratch/service.log" &
  service_pid=$!
  for ((i = 0; i < 100; i++)); do [[ -s "$scratch/service.out" ]] && break; sleep 0.1; done
  url="https://127.0.0.1:$(sed -n 's/.*"https":\([0-9]*\).*/\1/p' "$scratch/service.out")/kelvra-firmware-api/v1"
  control="$(sed -n 's/.*"control":\([0-9]*\).*/\1/p' "$scratch/service.out")"
  public_key="$("$tool" public-key "$seed")"
}
# test_ca: `ca`, the folder of the test CA: the one scripts/test made, or one of the script's own.
test_ca() {
  if [[ -n "${KELVRA_TEST_CA_FILE:-}" ]]; then
    ca="$(dirname "$KELVRA_TEST_CA_FILE")"
  else
    ca="$scratch/ca"
    [[ -f "$ca/ca.pem" ]] || bash "$repo/tools/make_test_ca.sh" "$ca" >/dev/null 2>&1
  fi
}

# update_server ROOT PORT: the local HTTPS server serving the folder ROOT as it is on PORT, where
# the test builds of the program look for their update, as `update_pid`, with its control port
# as `update_control`. When it does not start, that is counted as a failure and it returns 1.
update_server() {
  local i
  test_ca
  rm -f "$scratch/update-server.out"
  "$repo/build/native/https_test_server" --cert "$ca/server.pem" --key "$ca/server.key" \
    --root "$1" --https-port "$2" >"$scratch/update-server.out" 2>"$scratch/update-server.log" &
  update_pid=$!
  for ((i = 0; i < 100; i++)); do [[ -s "$scratch/update-server.out" ]] && break; sleep 0.1; done
  update_control="$(sed -n 's/.*"control":\([0-9]*\).*/\1/p' "$scratch/update-server.out")"
  [[ -n "$update_control" ]] && return 0
  failcase "the update server on port $2" "$(cat "$scratch/update-server.log")"
  return 1
}

# wait_line FILE LINE: polls the file for exactly that line, for at most 20 seconds.
wait_line() {
  local i
  for ((i = 0; i < 400; i++)); do
    grep -qxF -- "$2" "$1" && return 0
    sleep 0.05
  done
  return 1
}

# service OPERATION [BODY]: a POST to the service's control port (reset, order, ...).
service() { curl -sf -X POST "http://127.0.0.1:$control/$1" -d "${2:-}" >/dev/null; }

finish() {
  rm -rf "$scratch"
  echo "$passed passed, $failed failed"
  [[ "$failed" -eq 0 ]]
}
