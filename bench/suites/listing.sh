#!/usr/bin/env bash
# Folder listing and natural sorting against ls, sort -V and the raw floor
# (getdents64 + statx and nothing else), on generated folders with a warm
# cache, first with ASCII names, then with the mixed names of `ks_gen ...
# mixed` (a fifth of them hold letters beyond ASCII). The programs of one
# comparison run in turn, KS_BENCH_RUNS rounds (default 5; four times as many
# on folders of up to 100 000 files), and each figure is the median of its
# rounds: wall time of the whole program with its output sent to /dev/null,
# and its peak resident memory (GNU time).
#   KS_LIST_SIZES="10000 100000 1000000"  folder sizes to measure
#   KS_LIST_MIXED_SIZES="1000000"          the same with mixed names
#   KS_SORT_CORES="0-7 0,1"                CPU lists the sort runs on (taskset)
set -euo pipefail
bin=$KS_BENCH_BUILD/bench
tmp=$KS_BENCH_TMP
sizes=${KS_LIST_SIZES:-"10000 100000 1000000"}
mixed_sizes=${KS_LIST_MIXED_SIZES:-"1000000"}
all_runs=${KS_BENCH_RUNS:-5}
sort_cores=${KS_SORT_CORES:-"0-$(($(nproc) - 1)) 0,1"}

# alternate NAME=COMMAND ...: runs the commands in turn $runs times; sets
# us[NAME] (median wall microseconds) and kb[NAME] (median peak KiB).
declare -A us kb
alternate() {
  local r spec name t0 t1
  declare -A walls mems
  for ((r = 0; r < runs; r++)); do
    for spec in "$@"; do
      name=${spec%%=*}
      t0=$(date +%s%N)
      eval "/usr/bin/time -f %M -o $tmp/peak ${spec#*=}" >/dev/null 2>&1
      t1=$(date +%s%N)
      walls[$name]+="$(((t1 - t0) / 1000)) "
      mems[$name]+="$(tail -1 "$tmp/peak") "
    done
  done
  for spec in "$@"; do
    name=${spec%%=*}
    us[$name]=$(median ${walls[$name]})
    kb[$name]=$(median ${mems[$name]})
  done
}
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ms() { awk -v a="$1" 'BEGIN { printf "%.1f", a / 1000 }'; }
mib() { awk -v a="$1" 'BEGIN { printf "%.0f", a / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" -v g="$2" 'BEGIN { print (r <= g ? "ok" : "MISSED") }'; }

# list_folder N [mixed]: the listing figures of one generated folder.
list_folder() {
  local n=$1 kind=${2:-}
  # Small folders take a few milliseconds, where noise is large: more runs.
  runs=$all_runs
  [ "$n" -le 100000 ] && runs=$((all_runs * 4))
  local dir=$tmp/list-$n${kind:+-$kind}
  [ -d "$dir" ] || "$bin/ks_gen" files "$dir" "$n" $kind
  ls -U "$dir" >/dev/null  # warm the cache
  alternate ks="$bin/ks_list -q $dir" window="$bin/ks_list -q -s $dir" \
    printed="$bin/ks_list $dir" floor="$bin/ks_floor $dir" lsu="ls -l -U $dir" lsv="ls -l -v $dir"
  echo "$n files${kind:+ ($kind names)}: read+sort $(ms "${us[ks]}") ms (printing every row $(ms "${us[printed]}") ms," \
    "through the window's reader $(ms "${us[window]}") ms), floor $(ms "${us[floor]}") ms," \
    "ls -l -U $(ms "${us[lsu]}") ms, ls -l -v $(ms "${us[lsv]}") ms"
  r_floor=$(ratio "${us[ks]}" "${us[floor]}")
  r_lsv=$(ratio "${us[ks]}" "${us[lsv]}")
  r_win=$(ratio "${us[window]}" "${us[ks]}")
  echo "  read+sort / floor     $r_floor  (goal <= 1.5: $(verdict "$r_floor" 1.5))"
  echo "  read+sort / ls -l -U  $(ratio "${us[ks]}" "${us[lsu]}")"
  echo "  read+sort / ls -l -v  $r_lsv  (goal < 1: $(verdict "$r_lsv" 0.999))"
  echo "  window's reader / read+sort  $r_win  (goal <= 1.3: $(verdict "$r_win" 1.3))"
  per=$(awk -v k="${kb[ks]}" -v n="$n" 'BEGIN { printf "%.0f", k * 1024 / n }')
  echo "  peak memory: read+sort $(mib "${kb[ks]}") MiB ($per bytes per entry;" \
    "goal <= 250 at 1000000: $( [ "$n" -lt 1000000 ] && echo "-" || verdict "$per" 250)), window's reader" \
    "$(mib "${kb[window]}") MiB, ls -l -U $(mib "${kb[lsu]}") MiB"
  echo "  inside: $("$bin/ks_list_time" "$dir" "$runs")"
}

# sort_names [mixed]: the natural sort of 1 000 000 names against sort -V.
sort_names() {
  local kind=${1:-}
  runs=$all_runs
  local names=$tmp/names-1000000${kind:+-$kind}
  [ -f "$names" ] || "$bin/ks_gen" names 1000000 $kind >"$names"
  cat "$names" >/dev/null
  for cores in $sort_cores; do
    alternate ks="taskset -c $cores $bin/ks_sort_names $names" gnu="taskset -c $cores sort -V $names"
    r_sort=$(ratio "${us[ks]}" "${us[gnu]}")
    echo "1000000 ${kind:+$kind }names on CPUs $cores: natural sort $(ms "${us[ks]}") ms, $(mib "${kb[ks]}") MiB;" \
      "sort -V $(ms "${us[gnu]}") ms, $(mib "${kb[gnu]}") MiB"
    echo "  sort / sort -V        $r_sort  (goal <= 0.8: $(verdict "$r_sort" 0.8)), memory" \
      "$(ratio "${kb[ks]}" "${kb[gnu]}") (goal <= 1: $(verdict "$(ratio "${kb[ks]}" "${kb[gnu]}")" 1))"
  done
  echo "  inside: $("$bin/ks_sort_names" -q -t "$names" 2>&1)"
}

for n in $sizes; do list_folder "$n"; done
for n in $mixed_sizes; do list_folder "$n" mixed; done
sort_names
sort_names mixed
