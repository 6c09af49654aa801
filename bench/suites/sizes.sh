#!/usr/bin/env bash
# Folder sizes through the window's path (bench/sizes.cpp: the workspace, the
# counting pool and the count pump) against `du -s` and `du -sb` on one tree
# of 1 000 000 files in 20 020 folders (sparse files, so the tree takes no
# room), warm cache, whole programs timed in turn, $KS_SIZES_RUNS runs
# (default 5), medians, with the least and the most.
set -euo pipefail
sizes="$KS_BENCH_BUILD/bench/sizes"
tree="$KS_BENCH_TMP/sizes-tree"
runs="${KS_SIZES_RUNS:-5}"
if [ ! -d "$tree" ]; then
  echo "generating $tree"
  "$sizes" gen "$tree" > "$KS_BENCH_TMP/sizes-total"
fi

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
declare -A times
run() {  # key command...
  local key=$1; shift
  local t0 t1
  t0=$(now); "$@" >/dev/null; t1=$(now)
  times[$key]+="$((t1 - t0)) "
}
med() { printf '%s\n' ${times[$1]} | median; }
range() { printf '%s\n' ${times[$1]} | sort -n | awk '{ v[NR] = $1 } END { printf "%.3f to %.3f s", v[1] / 1e9, v[NR] / 1e9 }'; }

du -s "$tree" >/dev/null  # warm the cache the same way for everybody
for _ in $(seq "$runs"); do
  run du du -s "$tree"
  run dub du -sb "$tree"
  run ours "$sizes" count "$tree"
done
echo "sizes: tarvelo $("$sizes" count "$tree") bytes of files (generated $(cat "$KS_BENCH_TMP/sizes-total" 2>/dev/null || echo '?')); du -sb $(du -sb "$tree" | cut -f1) (du adds folders)"
awk -v a="$(med ours)" -v d="$(med du)" -v b="$(med dub)" 'BEGIN {
  printf "count, 1 000 000 files   tarvelo %7.3f s   du -s %7.3f s   du -sb %7.3f s\n", a/1e9, d/1e9, b/1e9
  printf "  tarvelo / du -s  %.2f  (goal <= 1.0: %s)   / du -sb  %.2f\n", a/d, (a/d <= 1.0 ? "ok" : "MISSED"), a/b
}'
echo "  runs: tarvelo $(range ours); du -s $(range du); du -sb $(range dub)"
