#!/usr/bin/env bash
# Content search through the find commands (`find_cmds`: "find_start", then
# "find_poll" until done, in the application's own dispatcher) against
# `grep -rl` / `grep -rli` and `rg -l` / `rg -li`, in both modes, on
# /usr/include and on a generated tree of about 2 GB of text files (files of
# 4 KB to 1 MB; a tenth of them with some non-ASCII lines; the text in every
# 500th). Warm cache. The programs run in turn, KS_FIND_RUNS rounds (default
# 5), and each figure is the median of its rounds: for Tarvelo the time from
# the start command to the poll that saw the search done, for the peers the
# wall time of the whole program.
#   KS_FIND_MB=2000        size of the generated tree
#   KS_FIND_ROOTS="..."    the trees to search (default /usr/include and the generated one)
set -euo pipefail
bin=$KS_BENCH_BUILD/bench
runs=${KS_FIND_RUNS:-5}
tree=$KS_BENCH_TMP/find-tree
[ -d "$tree" ] || "$bin/find_cmds" gen "$tree" "${KS_FIND_MB:-2000}"
roots=${KS_FIND_ROOTS:-"/usr/include $tree"}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" -v g="$2" 'BEGIN { print (r <= g ? "ok" : "MISSED") }'; }
wall_ms() {  # command...: runs it, output dropped; prints its wall time in ms
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null || true
  t1=$(date +%s%N)
  awk -v d="$((t1 - t0))" 'BEGIN { printf "%.1f", d / 1e6 }'
}

for root in $roots; do
  if [ "$root" = /usr/include ]; then
    exact=pthread_mutex_consistent any=Pthread_Mutex_Consistent
  else
    exact="find me: needle-4711" any="FIND ME: NEEDLE-4711"
  fi
  grep -rl "$exact" "$root" >/dev/null || true  # warm the cache for everybody
  for mode in case-sensitive "any case"; do
    if [ "$mode" = case-sensitive ]; then
      text=$exact ours_flags=(--case) gl=(grep -rl) rl=(rg -l)
    else
      text=$any ours_flags=() gl=(grep -rli) rl=(rg -li)
    fi
    ours=() grep_t=() rg_t=()
    for ((r = 0; r < runs; r++)); do
      line=$("$bin/find_cmds" "$root" "$text" "${ours_flags[@]}")
      ours+=("$(sed -E 's/.*median ([0-9.]+) ms.*/\1/' <<<"$line")")
      grep_t+=("$(wall_ms "${gl[@]}" "$text" "$root")")
      rg_t+=("$(wall_ms "${rl[@]}" "$text" "$root")")
    done
    o=$(median "${ours[@]}") gm=$(median "${grep_t[@]}") rm_=$(median "${rg_t[@]}")
    r_grep=$(ratio "$o" "$gm") r_rg=$(ratio "$o" "$rm_")
    echo "$root, $mode, \"$text\": tarvelo $o ms (${line%%, best*}); hits: ${gl[*]}" \
      "$("${gl[@]}" "$text" "$root" | wc -l), ${rl[*]} $("${rl[@]}" "$text" "$root" | wc -l)"
    echo "  / ${gl[*]} ($gm ms)  $r_grep  (goal <= 1.0: $(verdict "$r_grep" 1.0))"
    echo "  / ${rl[*]} ($rm_ ms)  $r_rg  (goal <= 2.0: $(verdict "$r_rg" 2.0))"
  done
done
