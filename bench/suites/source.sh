#!/usr/bin/env bash
# Folder reading on 100 000 and 1 000 000 files: the plain reader, the bulk
# reader, both in a row, LinuxSource (both at once) and the raw floor; `ls -f`
# (names only) and `ls -l` (names and attributes) are the outside yardsticks.
set -euo pipefail
bin="$KS_BENCH_BUILD/bench/source"
for n in 100000 1000000; do
  dir="$KS_BENCH_TMP/source-$n"
  [ -d "$dir" ] || "$bin" make "$dir" "$n"
  echo "-- $n files"
  "$bin" run "$dir" 3
  start=$(date +%s%N); ls -f "$dir" > /dev/null; end=$(date +%s%N)
  printf '  %-28s %10.1f ms\n' "ls -f" "$(( (end - start) / 100000 ))e-1"
  start=$(date +%s%N); ls -l --sort=none "$dir" > /dev/null; end=$(date +%s%N)
  printf '  %-28s %10.1f ms\n' "ls -l --sort=none" "$(( (end - start) / 100000 ))e-1"
  rm -rf "$dir"
done
