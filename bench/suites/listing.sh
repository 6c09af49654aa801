#!/usr/bin/env bash
# Folder listing and natural sorting against ls, sort -V and the raw floor
# (getdents64 + statx and nothing else), on generated folders with a warm
# cache. Every figure is the best wall time of KS_BENCH_RUNS runs (default 5;
# four times as many on folders of up to 100 000 files) of a whole program
# with its output sent to /dev/null.
#   KS_LIST_SIZES="10000 100000 1000000"  folder sizes to measure
set -euo pipefail
bin=$KS_BENCH_BUILD/bench
tmp=$KS_BENCH_TMP
sizes=${KS_LIST_SIZES:-"10000 100000 1000000"}
runs=${KS_BENCH_RUNS:-5}

# Best wall time of the command over $runs runs, in microseconds.
best_us() {
  local best="" t0 t1 us r
  for ((r = 0; r < runs; r++)); do
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s%N)
    us=$(((t1 - t0) / 1000))
    if [ -z "$best" ] || [ "$us" -lt "$best" ]; then best=$us; fi
  done
  echo "$best"
}
ms() { awk -v a="$1" 'BEGIN { printf "%.1f", a / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" -v g="$2" 'BEGIN { print (r <= g ? "ok" : "MISSED") }'; }

all_runs=$runs
for n in $sizes; do
  # Small folders take a few milliseconds, where noise is large: more runs.
  runs=$all_runs
  [ "$n" -le 100000 ] && runs=$((all_runs * 4))
  dir=$tmp/list-$n
  [ -d "$dir" ] || "$bin/ks_gen" files "$dir" "$n"
  ls -U "$dir" >/dev/null  # warm the cache
  ks=$(best_us "$bin/ks_list" -q "$dir")
  printed=$(best_us "$bin/ks_list" "$dir")
  floor=$(best_us "$bin/ks_floor" "$dir")
  lsu=$(best_us ls -l -U "$dir")
  lsv=$(best_us ls -l -v "$dir")
  echo "$n files: read+sort $(ms "$ks") ms (printing every row $(ms "$printed") ms)," \
    "floor $(ms "$floor") ms, ls -l -U $(ms "$lsu") ms, ls -l -v $(ms "$lsv") ms"
  r_floor=$(ratio "$ks" "$floor")
  r_lsv=$(ratio "$ks" "$lsv")
  echo "  read+sort / floor     $r_floor  (goal <= 1.5: $(verdict "$r_floor" 1.5))"
  echo "  read+sort / ls -l -U  $(ratio "$ks" "$lsu")"
  echo "  read+sort / ls -l -v  $r_lsv  (goal < 1: $(verdict "$r_lsv" 0.999))"
  echo "  inside: $("$bin/ks_list_time" "$dir" "$runs")"
done

runs=$all_runs
names=$tmp/names-1000000
[ -f "$names" ] || "$bin/ks_gen" names 1000000 >"$names"
cat "$names" >/dev/null
ks=$(best_us "$bin/ks_sort_names" "$names")
gnu=$(best_us sort -V "$names")
r_sort=$(ratio "$ks" "$gnu")
echo "1000000 names: natural sort $(ms "$ks") ms, sort -V $(ms "$gnu") ms"
echo "  sort / sort -V        $r_sort  (goal < 1: $(verdict "$r_sort" 0.999))"
echo "  inside: $("$bin/ks_sort_names" -q -t "$names" 2>&1)"
