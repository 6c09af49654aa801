#!/usr/bin/env bash
# commit_item against `cp -a` on the same file system: one 1 GiB file and a
# folder of 20 000 small files. Each side runs $KS_COPY_RUNS times, the two
# alternating; the medians are compared.
set -euo pipefail
copy="$KS_BENCH_BUILD/bench/copy"
work="$KS_BENCH_TMP/copy"
runs="${KS_COPY_RUNS:-3}"
rm -rf "$work" && mkdir -p "$work"

head -c $((1 << 30)) /dev/urandom > "$work/big"
mkdir "$work/small"
(cd "$work/small" && for f in $(seq 0 19999); do printf 'file %s\n' "$f" > "f$f.txt"; done)
sync

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

measure() {  # name source
  local name=$1 src=$2 ours=() theirs=()
  for _ in $(seq "$runs"); do
    local t0 t1
    rm -rf "$work/out"; sync
    t0=$(now); cp -a "$src" "$work/out"; t1=$(now); theirs+=($((t1 - t0)))
    rm -rf "$work/out"; sync
    t0=$(now); "$copy" "$src" "$work/out"; t1=$(now); ours+=($((t1 - t0)))
    cmp -s "$src" "$work/out" 2>/dev/null || [ -d "$src" ] || { echo "copy differs"; exit 1; }
  done
  local a b
  a=$(printf '%s\n' "${ours[@]}" | median)
  b=$(printf '%s\n' "${theirs[@]}" | median)
  awk -v n="$name" -v a="$a" -v b="$b" \
    'BEGIN { printf "%-22s tarvelo %8.3f s   cp -a %8.3f s   ratio %.2f\n", n, a/1e9, b/1e9, a/b }'
}

measure "1 GiB file" "$work/big"
measure "20000 small files" "$work/small"
diff -r "$work/small" "$work/out" >/dev/null && echo "small files: identical"
rm -rf "$work"
