#!/usr/bin/env bash
# Whole-process times of "release build" and "-index-bins" over folders of 1, 10 and 100
# gateway images, to show the cost grows linearly with the number of images.
# Usage: bench/release_timing.sh [EXECUTABLE] (default build/native-release/kelvra-updater, the optimised build).
set -eu
repo="$(cd "$(dirname "$0")/.." && pwd)"
exe="${1:-$repo/build/native-release/kelvra-updater}"
tool="$repo/build/native/fixture_tool"
runs=3
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

"$exe" release keygen -key "$scratch/key" >/dev/null
now_ns() { date +%s%N; }
# best_ms CMD...: the fastest of $runs runs, in milliseconds; the command cleans up first.
best_ms() {
  local best="" start end ms
  for ((r = 0; r < runs; r++)); do
    rm -rf "$scratch/pub" "$scratch/dir/catalog.json"
    start=$(now_ns)
    "$@" >/dev/null
    end=$(now_ns)
    ms=$(((end - start) / 1000000))
    [[ -z "$best" || "$ms" -lt "$best" ]] && best=$ms
  done
  echo "$best"
}

printf '%-8s %-14s %10s %14s\n' images operation ms ms/image
for n in 1 10 100; do
  rm -rf "$scratch/dir" && mkdir -p "$scratch/dir"
  for ((i = 0; i < n; i++)); do
    "$tool" image "$(printf '%04X' $((0x800 + i)))" 0x1023 "$scratch/dir/$i.bin"
  done
  build=$(best_ms "$exe" release build -key "$scratch/key" -family gateways -channel test \
    -source "$scratch/dir" -out "$scratch/pub")
  index=$(best_ms "$exe" -index-bins "$scratch/dir")
  printf '%-8s %-14s %10s %14s\n' "$n" "release build" "$build" "$(awk -v a="$build" -v n="$n" 'BEGIN{printf "%.2f", a/n}')"
  printf '%-8s %-14s %10s %14s\n' "$n" "-index-bins" "$index" "$(awk -v a="$index" -v n="$n" 'BEGIN{printf "%.2f", a/n}')"
done
