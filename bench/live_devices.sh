# Shared by bench/flash_all.sh and bench/station.sh, sourced with the benchmark program's name:
# the build, the simulator and a scratch folder; the benchmark's own timings as a ratio; and 8
# simulated gateways as kelvra-device-sim processes, whose memory is no part of the PC's.
set -eu
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath "${1:-$repo/build/native-release}")"
program="$build/$bench_program"
sim="$build/kelvra-device-sim"
[[ -x "$sim" ]] || sim="$repo/build/native/kelvra-device-sim"
limit_kib=$((32 * 1024))
scratch="$(mktemp -d)"
sims=()
trap 'for p in "${sims[@]}"; do kill "$p" 2>/dev/null; done; wait; rm -rf "$scratch"' EXIT

# timing_ratio NUMERATOR DENOMINATOR: runs the benchmark program once and prints the ratio of
# the two benchmarks' wall times.
timing_ratio() {
  "$program" --benchmark_out="$scratch/times.json" --benchmark_out_format=json >&2
  python3 - "$scratch/times.json" "$1" "$2" <<'PY'
import json, sys
times = {b["run_name"].split("/iterations")[0]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
print("%.3f" % (times[sys.argv[2]] / times[sys.argv[3]]))
PY
}

peak() { sed -n 's/.*Maximum resident set size (kbytes): //p' "$1"; }

# start_live_devices: 8 gateways, each a live simulator process, their folders in $folders once
# every one of them is watching.
start_live_devices() {
  folders=()
  local i t dir
  for i in 1 2 3 4 5 6 7 8; do
    dir="$scratch/dev$i"
    "$sim" layout "$dir" --family gateway --pid 0801 --serial "100000000$i" --version 1.23
    "$sim" live "$dir" --settle-ms 200 >"$scratch/sim$i.log" 2>&1 &
    sims+=($!)
    folders+=("$dir")
  done
  for i in 1 2 3 4 5 6 7 8; do
    for ((t = 0; t < 200; t++)); do grep -q '^watching' "$scratch/sim$i.log" && break; sleep 0.05; done
  done
}
