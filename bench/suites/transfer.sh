#!/usr/bin/env bash
# The background copy and move as the page drives them (`build/bench/transfer`:
# select all, plan, start, wait for the phase; timed inside the program from
# the selection to the end) against `cp -a` and `mv` of the same files on the
# same file system (timed from outside): folders of 2 000 and 20 000 files of
# 4 KiB (KS_XFER_SIZES to change), copied and moved, and one tree of 20 000
# files in 40 folders moved. Each side runs $KS_BENCH_RUNS times (default 5),
# alternating; the best runs are compared, and each side's median and worst
# run are printed beside.
set -euo pipefail
bin="$KS_BENCH_BUILD/bench/transfer"
work="$KS_BENCH_TMP/transfer"
runs="${KS_BENCH_RUNS:-5}"
sizes="${KS_XFER_SIZES:-2000 20000}"
rm -rf "$work" && mkdir -p "$work/config"
export XDG_CONFIG_HOME="$work/config"  # the program's settings stay in the bench's folder
trap 'rm -rf "$work"' EXIT

now() { date +%s%N; }
best() { sort -g | head -1; }
spread() { sort -g | awk '{ v[NR] = $1 } END { printf "median %.3f, max %.3f", v[int((NR + 1) / 2)], v[NR] }'; }
report() {  # label peer, with the runs in ours[] and theirs[]
  local a b
  a=$(printf '%s\n' "${ours[@]}" | best)
  b=$(printf '%s\n' "${theirs[@]}" | best)
  awk -v n="$1" -v a="$a" -v b="$b" -v p="$2" 'BEGIN {
    printf "%-30s tarvelo %8.3f s   %-5s %8.3f s   ratio %.2f   (goal 1.50)\n", n, a, p, b, a / b }'
  printf '  tarvelo %s s; %s %s s\n' "$(printf '%s\n' "${ours[@]}" | spread)" "$2" \
    "$(printf '%s\n' "${theirs[@]}" | spread)"
}
fresh() { rm -rf "$work/out" && mkdir "$work/out" && sync -f "$work"; }

for n in $sizes; do
  "$bin" gen "$work/src" "$n" 4096
  sync -f "$work"
  ours=() theirs=()
  for _ in $(seq "$runs"); do
    fresh
    ours+=("$("$bin" run "$work/src" "$work/out")")
    [ "$(ls "$work/out" | wc -l)" -eq "$n" ] || { echo "the copy lost files"; exit 1; }
    fresh
    t0=$(now); cp -a "$work/src/." "$work/out/"; t1=$(now)
    theirs+=("$(awk -v d=$((t1 - t0)) 'BEGIN { print d / 1e9 }')")
  done
  report "$n files of 4 KiB, copied" "cp -a"
  ours=() theirs=()
  fresh
  for _ in $(seq "$runs"); do
    ours+=("$("$bin" run --move "$work/src" "$work/out")")
    [ "$(ls "$work/out" | wc -l)" -eq "$n" ] && [ -z "$(ls "$work/src")" ] || {
      echo "the move lost files"; exit 1; }
    sync -f "$work"
    t0=$(now); mv "$work/out/"* "$work/src/"; t1=$(now)
    theirs+=("$(awk -v d=$((t1 - t0)) 'BEGIN { print d / 1e9 }')")
    sync -f "$work"
  done
  report "$n files of 4 KiB, moved" "mv"
  rm -rf "$work/src" "$work/out"
done

# One tree moved within the file system: a rename for both.
mkdir -p "$work/src/tree" "$work/out"
for d in $(seq 0 39); do "$bin" gen "$work/src/tree/d$d" 500 64; done
sync -f "$work"
ours=() theirs=()
for _ in $(seq "$runs"); do
  ours+=("$("$bin" run --move "$work/src" "$work/out")")
  [ -d "$work/out/tree/d39" ] && [ ! -e "$work/src/tree" ] || { echo "the tree move failed"; exit 1; }
  sync -f "$work"
  t0=$(now); mv "$work/out/tree" "$work/src/"; t1=$(now)
  theirs+=("$(awk -v d=$((t1 - t0)) 'BEGIN { print d / 1e9 }')")
done
report "a tree of 20000 files, moved" "mv"
