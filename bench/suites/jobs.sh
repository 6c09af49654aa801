#!/usr/bin/env bash
# The background jobs against their command-line peers on one generated tree
# of 200 000 small text files in 20 000 folders (warm cache): the counting pool
# against `du -sb` (the tree as one job, as shipped and with its pacing off,
# and as one job per top folder, which the pool runs three at a time), a literal content search against `grep -rl` and `rg -l`,
# and the name search by regular expression against `find -regex` (same
# work) and `grep -rlE` (content; listed for reference). Each command runs
# $KS_JOBS_RUNS times, alternating; medians are compared.
set -euo pipefail
jobs="$KS_BENCH_BUILD/bench/jobs"
work="$KS_BENCH_TMP/jobs"
runs="${KS_JOBS_RUNS:-5}"
rm -rf "$work" && mkdir -p "$work"
"$jobs" gen "$work/tree"
tree="$work/tree"

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# Warm the cache the same way for everybody.
du -sb "$tree" >/dev/null; grep -rl zzz-none "$tree" >/dev/null || true

declare -A times
run() {  # key command...
  local key=$1; shift
  local t0 t1
  t0=$(now); "$@" >/dev/null || true; t1=$(now)
  times[$key]+="$((t1 - t0)) "
}
med() { printf '%s\n' ${times[$1]} | median; }
line() {  # label ours-key peer-label peer-key
  awk -v l="$1" -v a="$(med "$2")" -v p="$3" -v b="$(med "$4")" \
    'BEGIN { printf "%-30s tarvelo %7.3f s   %-14s %7.3f s   ratio %.2f\n", l, a/1e9, p, b/1e9, a/b }'
}

for _ in $(seq "$runs"); do
  run du du -sb "$tree"
  run count "$jobs" count "$tree"
  run count_free "$jobs" count "$tree" --no-pause
  run count_each "$jobs" count-each "$tree"
  run count_each_free "$jobs" count-each "$tree" --no-pause
  run grep grep -rl needle-4711 "$tree"
  run rg rg -l needle-4711 "$tree"
  run lit "$jobs" find "$tree" --content needle-4711 --case
  run lit_fold "$jobs" find "$tree" --content NEEDLE-4711
  run grep_i grep -rli NEEDLE-4711 "$tree"
  run re "$jobs" find "$tree" --regex '^dir99[0-9]$'
  run findre find "$tree" -regextype posix-extended -regex '.*/dir99[0-9]'
  run grepE grep -rlE 'needle-47[0-9]+' "$tree"
done

echo "hits: tarvelo $("$jobs" find "$tree" --content needle-4711 --case), grep $(grep -rl needle-4711 "$tree" | wc -l)"
echo "regex hits: tarvelo $("$jobs" find "$tree" --regex '^dir99[0-9]$'), find $(find "$tree" -regextype posix-extended -regex '.*/dir99[0-9]' | wc -l)"
echo "sizes: tarvelo $("$jobs" count "$tree" --no-pause) bytes of files; du -sb $(du -sb "$tree" | cut -f1) (du adds folders)"
line "count (as shipped, paced)" count "du -sb" du
line "count (pacing off)" count_free "du -sb" du
line "count, job per top folder" count_each "du -sb" du
line "same, pacing off" count_each_free "du -sb" du
line "content literal" lit "grep -rl" grep
line "content literal" lit "rg -l" rg
line "content literal, any case" lit_fold "grep -rli" grep_i
line "name regex" re "find -regex" findre
line "name regex" re "grep -rlE" grepE
rm -rf "$work"
