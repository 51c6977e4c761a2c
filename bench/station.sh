#!/usr/bin/env bash
# -flash -watch with 8 gateways plugged in 0.5 s apart (bench/station_bench.cpp, optimised build):
# the time from the last device's arrival to its confirmed update against one device alone, goal
# at most 1.2 x; then the peak resident memory (/usr/bin/time -v) of the station over 8 devices
# played by kelvra-device-sim processes, against the limit of 32 MiB.
# Usage: bench/station.sh [BUILD] (default build/native-release).
set -eu
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath "${1:-$repo/build/native-release}")"
program="$build/station_bench"
sim="$build/kelvra-device-sim"
[[ -x "$sim" ]] || sim="$repo/build/native/kelvra-device-sim"
limit_kib=$((32 * 1024))
scratch="$(mktemp -d)"
sims=()
trap 'for p in "${sims[@]}"; do kill "$p" 2>/dev/null; done; wait; rm -rf "$scratch"' EXIT

"$program" --benchmark_out="$scratch/times.json" --benchmark_out_format=json
ratio="$(python3 - "$scratch/times.json" <<'PY'
import json, sys
times = {b["run_name"].split("/iterations")[0]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
print("%.3f" % (times["Station/8"] / times["Station/1"]))
PY
)"
echo "the last of 8 devices arriving 0.5 s apart: $ratio x one device alone (goal: at most 1.2)"

peak() { sed -n 's/.*Maximum resident set size (kbytes): //p' "$1"; }
folders=()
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
/usr/bin/time -v "$program" --station-folders "${folders[@]}" 2>"$scratch/alone.txt" ||
  { echo "the station over 8 device processes failed"; cat "$scratch/alone.txt" "$scratch"/sim*.log; exit 1; }
alone="$(peak "$scratch/alone.txt")"
echo "peak resident memory, -watch over 8 devices: $alone KiB of $limit_kib KiB allowed"
python3 -c "import sys; sys.exit(0 if float('$ratio') <= 1.2 else 1)" && ((alone <= limit_kib))
