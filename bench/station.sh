#!/usr/bin/env bash
# -flash -watch with 8 gateways plugged in 0.5 s apart (bench/station_bench.cpp, optimised build):
# the time from the last device's arrival to its confirmed update against one device alone, goal
# at most 1.2 x; then the peak resident memory (/usr/bin/time -v) of the station over 8 devices
# played by kelvra-device-sim processes, against the limit of 32 MiB.
# Usage: bench/station.sh [BUILD] (default build/native-release).
bench_program=station_bench
source "$(dirname "$0")/live_devices.sh"

ratio="$(timing_ratio Station/8 Station/1)"
echo "the last of 8 devices arriving 0.5 s apart: $ratio x one device alone (goal: at most 1.2)"

start_live_devices
/usr/bin/time -v "$program" --station-folders "${folders[@]}" 2>"$scratch/alone.txt" ||
  { echo "the station over 8 device processes failed"; cat "$scratch/alone.txt" "$scratch"/sim*.log; exit 1; }
alone="$(peak "$scratch/alone.txt")"
echo "peak resident memory, -watch over 8 devices: $alone KiB of $limit_kib KiB allowed"
python3 -c "import sys; sys.exit(0 if float('$ratio') <= 1.2 else 1)" && ((alone <= limit_kib))
