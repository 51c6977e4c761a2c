#!/usr/bin/env bash
# -check-catalog and -index-bins over 100 gateway images (442,368 bytes each) against
# `openssl dgst -sha256` of the same files in one run, the whole processes pinned with taskset
# to 1, 2 and 4 processors. The goals: at most 0.5 x openssl with 4 processors, 0.6 x with 2,
# and on one processor no slower than BASELINE (an executable from before the images were read
# on several threads) when it is given. release verify and release build are shown beside them
# for information; build flushes every file it writes, which openssl does not.
# Each command and openssl run alternately, RUNS times (default 15); the fastest run counts.
# The processors are the first ones the script may use, or those listed in BENCH_CPUS
# (e.g. BENCH_CPUS=8,9,10,11), so that a quieter part of a shared machine can be chosen.
# Usage: [BASELINE=old-kelvra-updater] bench/hash_timing.sh [EXECUTABLE]
#   (default build/native-release/kelvra-updater; fixture_tool is taken from its folder)
set -eu
repo="$(cd "$(dirname "$0")/.." && pwd)"
exe="$(realpath "${1:-$repo/build/native-release/kelvra-updater}")"
tool="$(dirname "$exe")/fixture_tool"
baseline="${BASELINE:+$(realpath "$BASELINE")}"
runs="${RUNS:-15}"
scratch="$(mktemp -d "$repo/build/hash-timing.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

if [[ -n "${BENCH_CPUS:-}" ]]; then
  IFS=, read -r -a cpus <<<"$BENCH_CPUS"
else
  mapfile -t cpus < <(python3 -c 'import os; print("\n".join(map(str, sorted(os.sched_getaffinity(0)))))')
fi
((${#cpus[@]} >= 4)) || { echo "hash_timing: needs 4 processors, has ${#cpus[@]}" >&2; exit 1; }

dir="$scratch/images"
mkdir "$dir"
for ((i = 0; i < 100; i++)); do
  "$tool" image "$(printf '%04X' $((0x800 + i)))" 0x1023 "$dir/$i.bin"
done
"$exe" -index-bins "$dir"
"$exe" release keygen -key "$scratch/key" >"$scratch/public"
"$exe" release build -key "$scratch/key" -family gateways -channel test -source "$dir" \
  -out "$scratch/verified"
bins=("$dir"/*.bin)

# seconds CMD...: the wall time of one run in microseconds, by bash's own clock, so no extra
# process is counted.
seconds() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || { echo "hash_timing: failed: $*" >&2; exit 1; }
  local end=$EPOCHREALTIME
  echo $((${end/./} - ${start/./}))
}

# command_line NAME EXECUTABLE: the command line of NAME, in the array cmd.
command_line() {
  case "$1" in
    check-catalog) cmd=("$2" -check-catalog -catalog "$dir/catalog.json") ;;
    index-bins) cmd=("$2" -index-bins "$dir") ;;
    "release verify")
      cmd=("$2" release verify -source "$scratch/verified" -family gateways -channel test
        -public-key "$(cat "$scratch/public")") ;;
    "release build")
      cmd=("$2" release build -key "$scratch/key" -family gateways -channel test -source "$dir"
        -out "$scratch/pub") ;;
  esac
}

# best CPULIST CMD...: the fastest of RUNS runs of CMD and of openssl, run alternately so that
# both meet the same moments of a shared machine, in microseconds: best_op and best_ref.
best() {
  local list="$1" r t
  shift
  best_ref="" best_op=""
  for ((r = 0; r < runs; r++)); do
    t=$(seconds taskset -c "$list" openssl dgst -sha256 "${bins[@]}")
    [[ -z "$best_ref" || $t -lt $best_ref ]] && best_ref=$t
    rm -rf "$scratch/pub"
    t=$(seconds taskset -c "$list" "$@")
    [[ -z "$best_op" || $t -lt $best_op ]] && best_op=$t
  done
  rm -rf "$scratch/pub"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ms() { awk -v t="$1" 'BEGIN { printf "%.1f", t / 1000 }'; }

echo "executable: $exe"
echo "processors: $(nproc) usable, load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-5s %-15s %10s %10s %6s %6s\n' cores command "openssl ms" "updater ms" ratio goal
status=0
for cores in 1 2 4; do
  list="$(IFS=,; echo "${cpus[*]:0:cores}")"
  for name in check-catalog index-bins "release verify" "release build"; do
    goal="-"
    case "$name:$cores" in
      check-catalog:4 | index-bins:4) goal=0.50 ;;
      check-catalog:2 | index-bins:2) goal=0.60 ;;
    esac
    if [[ "$name:$cores" =~ ^(check-catalog|index-bins):1$ && -n "$baseline" ]]; then
      command_line "$name" "$baseline"
      best "$list" "${cmd[@]}"
      goal=$(ratio "$best_op" "$best_ref")
    fi
    command_line "$name" "$exe"
    best "$list" "${cmd[@]}"
    r=$(ratio "$best_op" "$best_ref")
    printf '%-5s %-15s %10s %10s %6s %6s\n' "$cores" "$name" "$(ms "$best_ref")" \
      "$(ms "$best_op")" "$r" "$goal"
    if [[ "$goal" != "-" ]] && awk -v r="$r" -v g="$goal" 'BEGIN { exit !(r > g) }'; then
      status=1
    fi
  done
done
echo "goal at 1 processor: the ratio BASELINE reached there, measured beside it (when given)"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
