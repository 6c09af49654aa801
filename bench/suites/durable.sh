#!/usr/bin/env bash
# Moves flush only what they wrote. A 50-file move on a file system where
# another program has just written 2 GB it did not flush (median of
# $KS_BENCH_RUNS runs, default 3), with the `sync -f` after it that flushing
# the whole file system would have waited for; then 20 000 small files moved
# from a tmpfs to this file system, against `cp -a` followed by `sync -f` of
# the target (best of the runs, alternating). The 2 GB are written and removed
# each run: the suite needs that much free space and writes 6 GB in all.
set -euo pipefail
copy="$KS_BENCH_BUILD/bench/copy"
work="$KS_BENCH_TMP/durable"
runs="${KS_BENCH_RUNS:-3}"
dirty_mib="${KS_BENCH_DIRTY_MIB:-2048}"
rm -rf "$work" && mkdir -p "$work"
shm=""
cleanup() { rm -rf "$work"; [ -z "$shm" ] || rm -rf "$shm"; }
trap cleanup EXIT

now() { date +%s%N; }
best() { sort -n | head -1; }
dirty_kib() { awk '/^Dirty:/ { print $2 }' /proc/meminfo; }

# -- 50 files with unrelated dirty data ---------------------------------------
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ours=() theirs=() dirty=()
for _ in $(seq "$runs"); do
  rm -rf "$work/fifty" "$work/moved"
  mkdir "$work/fifty"
  for i in $(seq 1 50); do head -c 16384 /dev/urandom > "$work/fifty/f$i"; done
  sync -f "$work"
  # The other program's data: written, not flushed, on the same file system.
  head -c $((dirty_mib << 20)) /dev/zero > "$work/unrelated"
  dirty+=($(dirty_kib))
  t0=$(now); "$copy" --move "$work/fifty" "$work/moved"; t1=$(now)
  [ ! -e "$work/fifty" ] && [ "$(ls "$work/moved" | wc -l)" -eq 50 ] || { echo "move lost files"; exit 1; }
  t2=$(now); sync -f "$work"; t3=$(now)
  ours+=($((t1 - t0))) theirs+=($((t3 - t2)))
  rm -f "$work/unrelated"; sync -f "$work"
done
awk -v a="$(printf '%s\n' "${ours[@]}" | median)" -v b="$(printf '%s\n' "${theirs[@]}" | median)" \
    -v d="$(printf '%s\n' "${dirty[@]}" | median)" 'BEGIN {
  printf "50-file move, %d MiB dirty   tarvelo %7.3f s   then sync -f %7.3f s   (medians; goal 0.200 s)\n",
         d / 1024, a / 1e9, b / 1e9 }'

# -- 20 000 small files to another file system ---------------------------------
if ! shm=$(mktemp -d /dev/shm/ks-bench.XXXXXX 2>/dev/null); then
  shm=""
  echo "20000 files to another fs  skipped: no tmpfs at /dev/shm"
  exit 0
fi
make_tree() {  # folder
  mkdir "$1"
  (cd "$1" && for d in $(seq 0 39); do
    mkdir "d$d"
    for f in $(seq 0 499); do printf 'file %s %s\n' "$d" "$f" > "d$d/f$f.txt"; done
  done)
}
make_tree "$shm/model"
ours=() theirs=()
for _ in $(seq "$runs"); do
  rm -rf "$work/out"; sync -f "$work"
  t0=$(now); cp -a "$shm/model" "$work/out" && sync -f "$work/out"; t1=$(now); theirs+=($((t1 - t0)))
  rm -rf "$work/out"; sync -f "$work"
  cp -a "$shm/model" "$shm/src"
  t0=$(now); "$copy" --move "$shm/src" "$work/out"; t1=$(now); ours+=($((t1 - t0)))
  [ ! -e "$shm/src" ] || { echo "the move kept its source"; exit 1; }
  diff -r "$shm/model" "$work/out" >/dev/null || { echo "the moved tree differs"; exit 1; }
done
rm -rf "$work/out"
awk -v a="$(printf '%s\n' "${ours[@]}" | best)" -v b="$(printf '%s\n' "${theirs[@]}" | best)" 'BEGIN {
  printf "20000 files to another fs   tarvelo %7.3f s   cp -a + sync -f %7.3f s   ratio %.2f   (goal 1.50)\n",
         a / 1e9, b / 1e9, a / b }'
