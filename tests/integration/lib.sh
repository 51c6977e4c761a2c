# Shared by the integration tests: run a command, capture its streams and status, compare.
# Each test script ends with `finish`, which prints "N passed, M failed".

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
passed=0
failed=0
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

finish() {
  rm -rf "$scratch"
  echo "$passed passed, $failed failed"
  [[ "$failed" -eq 0 ]]
}
