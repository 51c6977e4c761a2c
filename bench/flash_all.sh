#!/usr/bin/env bash
# -flash -all against one device alone (bench/flash_all_bench.cpp, optimised build): the wall
# time over 1, 4 and 8 simulated gateways, with the goal 8 devices <= 1.5 x one device alone;
# then the peak resident memory (/usr/bin/time -v) of flashing 8 devices, against the limit of
# 32 MiB: the command alone, its devices played by kelvra-device-sim processes as real devices
# are no part of the PC's memory, and for comparison with the 8 devices in the same process.
# Usage: bench/flash_all.sh [BUILD] (default build/native-release).
bench_program=flash_all_bench
source "$(dirname "$0")/live_devices.sh"

ratio="$(timing_ratio FlashAll/8 OneDeviceAlone)"
echo "8 devices with -all: $ratio x one device alone (goal: at most 1.5)"

/usr/bin/time -v "$program" --benchmark_filter='^FlashAll/8/' >/dev/null 2>"$scratch/inproc.txt" ||
  { cat "$scratch/inproc.txt"; exit 1; }
start_live_devices
/usr/bin/time -v "$program" --flash-folders "${folders[@]}" 2>"$scratch/alone.txt" ||
  { echo "the flash over 8 device processes failed"; cat "$scratch/alone.txt" "$scratch"/sim*.log; exit 1; }
alone="$(peak "$scratch/alone.txt")"
echo "peak resident memory, -all over 8 devices: $alone KiB of $limit_kib KiB allowed" \
  "($(peak "$scratch/inproc.txt") KiB with the 8 simulated devices in the same process)"
python3 -c "import sys; sys.exit(0 if float('$ratio') <= 1.5 else 1)" && ((alone <= limit_kib))
