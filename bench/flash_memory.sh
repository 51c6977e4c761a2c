#!/usr/bin/env bash
# Peak resident memory of one whole flash of a 442,368-byte gateway image (bench/flash_memory.cpp,
# optimised build), by the program's own getrusage and by /usr/bin/time -v, against the limit of
# 16 MiB. RUNS (default 5) runs; the largest peak counts.
# Usage: bench/flash_memory.sh [PROGRAM] (default build/native-release/flash_memory).
set -eu
repo="$(cd "$(dirname "$0")/.." && pwd)"
program="$(realpath "${1:-$repo/build/native-release/flash_memory}")"
runs="${RUNS:-5}"
limit_kib=$((16 * 1024))
scratch="$(mktemp -d "$repo/build/flash-memory.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

worst=0
for ((i = 1; i <= runs; i++)); do
  dir="$scratch/run$i"
  mkdir -p "$dir"
  out="$(/usr/bin/time -v "$program" "$dir" 2>"$dir.time")" || {
    echo "run $i failed:"; echo "$out"; cat "$dir.time"; exit 1;
  }
  own="$(sed -n 's/^peak resident KiB: //p' <<<"$out")"
  timed="$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$dir.time")"
  echo "run $i: $(head -n 1 <<<"$out"); peak $own KiB (getrusage), $timed KiB (time -v)"
  for v in "$own" "$timed"; do ((v > worst)) && worst=$v; done
done
echo "largest peak: $worst KiB of $limit_kib KiB allowed"
((worst < limit_kib))
