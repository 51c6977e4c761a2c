#!/usr/bin/env bash
# -flash -all against one device alone (bench/flash_all_bench.cpp, optimised build): the wall
# time over 1, 4 and 8 simulated gateways, with the goal 8 devices <= 1.5 x one device alone;
# then the peak resident memory (/usr/bin/time -v) of flashing 8 devices, against the limit of
# 32 MiB: the command alone, its devices played by kelvra-device-sim processes as real devices
# are no part of the PC's memory, and for comparison with the 8 devices in the same process.
# Usage: bench/flash_all.sh [BUILD] (default build/native-release).
set -eu
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath "${1:-$repo/build/native-release}")"
program="$build/flash_all_bench"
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
print("%.3f" % (times["FlashAll/8"] / times["OneDeviceAlone"]))
PY
)"
echo "8 devices with -all: $ratio x one device alone (goal: at most 1.5)"

peak() { sed -n 's/.*Maximum resident set size (kbytes): //p' "$1"; }
/usr/bin/time -v "$program" --benchmark_filter='^FlashAll/8/' >/dev/null 2>"$scratch/inproc.txt" ||
  { cat "$scratch/inproc.txt"; exit 1; }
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
/usr/bin/time -v "$program" --flash-folders "${folders[@]}" 2>"$scratch/alone.txt" ||
  { echo "the flash over 8 device processes failed"; cat "$scratch/alone.txt" "$scratch"/sim*.log; exit 1; }
alone="$(peak "$scratch/alone.txt")"
echo "peak resident memory, -all over 8 devices: $alone KiB of $limit_kib KiB allowed" \
  "($(peak "$scratch/inproc.txt") KiB with the 8 simulated devices in the same process)"
python3 -c "import sys; sys.exit(0 if float('$ratio') <= 1.5 else 1)" && ((alone <= limit_kib))
