#!/usr/bin/env bash
# The Trash as the page drives it (`build/bench/trash`: select all, then
# `panel_trash`; timed inside the program from the selection to the answer)
# against `gio trash` of the same files (timed from outside), both into the
# home Trash of a data folder of the bench's own on the same file system:
# folders of 1 000 and 10 000 files (KS_TRASH_SIZES to change) into an empty
# Trash, and the largest again into a Trash already holding 50 000 items
# (KS_TRASH_HELD). Each side runs $KS_BENCH_RUNS times (default 5),
# alternating, the Trash put back as it was before each run; the best runs
# are compared, and each side's median and worst run are printed beside.
set -euo pipefail
bin="$KS_BENCH_BUILD/bench/trash"
gen="$KS_BENCH_BUILD/bench/ks_gen"
work="$KS_BENCH_TMP/trash"
runs="${KS_BENCH_RUNS:-5}"
sizes="${KS_TRASH_SIZES:-1000 10000}"
held="${KS_TRASH_HELD:-50000}"
rm -rf "$work" && mkdir -p "$work/config" "$work/data"
export XDG_CONFIG_HOME="$work/config"  # the program's settings stay in the bench's folder
export XDG_DATA_HOME="$work/data"      # and so does the Trash, for both programs
trash="$work/data/Trash"
trap 'rm -rf "$work"' EXIT

now() { date +%s%N; }
best() { sort -g | head -1; }
spread() { sort -g | awk '{ v[NR] = $1 } END { printf "median %.3f, max %.3f", v[int((NR + 1) / 2)], v[NR] }'; }
report() {  # label, with the runs in ours[] and theirs[]
  local a b
  a=$(printf '%s\n' "${ours[@]}" | best)
  b=$(printf '%s\n' "${theirs[@]}" | best)
  awk -v n="$1" -v a="$a" -v b="$b" 'BEGIN {
    printf "%-40s tarvelo %7.3f s   gio trash %7.3f s   ratio %.2f   (goal 1.50)\n", n, a, b, a / b }'
  printf '  tarvelo %s s; gio trash %s s\n' "$(printf '%s\n' "${ours[@]}" | spread)" \
    "$(printf '%s\n' "${theirs[@]}" | spread)"
}
# The Trash as a run starts: empty, or holding `$1` items of its own (made
# once; what a run added is taken out again).
reset_trash() {
  if [ "$1" -eq 0 ]; then
    rm -rf "$trash"
  elif [ -e "$trash/files/held 0.txt" ]; then
    find "$trash/files" "$trash/info" -mindepth 1 -maxdepth 1 ! -name 'held *' -exec rm -rf {} +
  else
    rm -rf "$trash"
    "$bin" fill "$trash" "$1"
  fi
  sync -f "$work"
}
fresh() {  # n: the files to trash, new each time
  rm -rf "$work/src"
  "$gen" files "$work/src" "$1" >/dev/null
  sync -f "$work"
}
measure() {  # label n held
  ours=() theirs=()
  for _ in $(seq "$runs"); do
    fresh "$2"; reset_trash "$3"
    ours+=("$("$bin" run "$work/src")")
    [ -z "$(ls -A "$work/src")" ] || { echo "tarvelo left files behind"; exit 1; }
    [ "$(ls "$trash/info" | wc -l)" -eq $(($2 + $3)) ] || { echo "tarvelo lost info files"; exit 1; }
    fresh "$2"; reset_trash "$3"
    t0=$(now); (cd "$work/src" && find . -mindepth 1 -maxdepth 1 -print0 | xargs -0 gio trash); t1=$(now)
    [ -z "$(ls -A "$work/src")" ] || { echo "gio trash left files behind"; exit 1; }
    theirs+=("$(awk -v d=$((t1 - t0)) 'BEGIN { print d / 1e9 }')")
  done
  report "$1"
}

for n in $sizes; do measure "$n files into an empty Trash" "$n" 0; done
last=${sizes##* }
measure "$last files into a Trash holding $held" "$last" "$held"
