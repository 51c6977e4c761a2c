#!/usr/bin/env bash
# Whole-process times of the publishing commands over folders of 1, 10 and 100 gateway images,
# each beside the plain tools doing the same file work, so the figures say how much the updater
# adds to reading, hashing and writing the bytes:
#   -index-bins DIR              against  sha256sum DIR/*.bin
#   -check-catalog -catalog ...  against  sha256sum DIR/*.bin
#   release build                against  sha256sum DIR/*.bin; cp DIR/*.bin OUT; sync OUT/*
# (release build flushes every file it writes to the disk, so the copy is flushed file by file
# too). Each pair runs alternately, RUNS times (default 7); the fastest run of each counts, by
# wall-clock time and by CPU time, which other work on a shared machine disturbs less. The
# "wall ms" and "cpu ms" columns are the plain tools'.
# Usage: bench/release_timing.sh [EXECUTABLE] (default build/native-release/kelvra-updater, the
# optimised build; fixture_tool is taken from the executable's folder).
set -eu
repo="$(cd "$(dirname "$0")/.." && pwd)"
exe="$(realpath "${1:-$repo/build/native-release/kelvra-updater}")"
tool="$(dirname "$exe")/fixture_tool"
runs="${RUNS:-7}"
# On the disk the build lives on, not a memory file system, so that flushing costs what it does.
scratch="$(mktemp -d "$repo/build/release-timing.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

"$exe" release keygen -key "$scratch/key" >/dev/null

# measure CMD...: "wall cpu" of one run in milliseconds (cpu: user + system of the command and
# its children). Bash's own timer, so no extra process is counted.
measure() {
  local TIMEFORMAT='%3R %3U %3S' t
  t=$({ time "$@" >/dev/null 2>&1; } 2>&1)
  awk '{ printf "%.3f %.3f\n", $1 * 1000, ($2 + $3) * 1000 }' <<<"$t"
}

# Each command cleans up what the previous run left, outside the timed part.
index_bins() { "$exe" -index-bins "$dir"; }
check_catalog() { "$exe" -check-catalog -catalog "$dir/catalog.json"; }
release_build() {
  "$exe" release build -key "$scratch/key" -family gateways -channel test -source "$dir" \
    -out "$scratch/pub"
}
hash_files() { sha256sum "$dir"/*.bin; }
hash_copy_sync() {
  sha256sum "$dir"/*.bin && mkdir "$scratch/copy" && cp "$dir"/*.bin "$scratch/copy/" &&
    sync "$scratch/copy"/*.bin
}
clean() { rm -rf "$scratch/pub" "$scratch/copy"; }

# pair NAME REFERENCE OPERATION: RUNS alternate runs of both; prints the best wall and CPU times
# of each and the updater's ratios to the plain tools.
pair() {
  local name="$1" reference="$2" operation="$3" r results=""
  for ((r = 0; r < runs; r++)); do
    clean
    results+="ref $(measure "$reference")"$'\n'
    clean
    results+="op $(measure "$operation")"$'\n'
  done
  clean
  awk -v n="$n" -v name="$name" '
    {
      if (!($1 in w) || $2 < w[$1]) w[$1] = $2
      if (!($1 in c) || $3 < c[$1]) c[$1] = $3
    }
    END { printf "%-7s %-15s %9.1f %9.1f %6.2f   %9.1f %9.1f %6.2f\n", n, name,
                 w["ref"], w["op"], w["op"] / w["ref"], c["ref"], c["op"], c["op"] / c["ref"] }' \
    <<<"$results"
}

echo "executable: $exe"
printf '%-7s %-15s %9s %9s %6s   %9s %9s %6s\n' images operation "wall ms" updater ratio \
  "cpu ms" updater ratio
for n in 1 10 100; do
  dir="$scratch/images-$n"
  mkdir -p "$dir"
  for ((i = 0; i < n; i++)); do
    "$tool" image "$(printf '%04X' $((0x800 + i)))" 0x1023 "$dir/$i.bin"
  done
  pair -index-bins hash_files index_bins
  "$exe" -index-bins "$dir"  # the catalog -check-catalog reads
  pair -check-catalog hash_files check_catalog
  rm "$dir/catalog.json"
  pair "release build" hash_copy_sync release_build
done
