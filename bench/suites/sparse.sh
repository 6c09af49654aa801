#!/usr/bin/env bash
# A 4 GiB sparse file holding 8 KiB of data (a disk image barely used),
# copied by commit_item against `cp --sparse=auto` on the same file system:
# the time and the space the copy takes on disk. Each side runs
# $KS_BENCH_RUNS times (default 5), the two alternating; the best runs are
# compared.
set -euo pipefail
copy="$KS_BENCH_BUILD/bench/copy"
work="$KS_BENCH_TMP/sparse"
runs="${KS_BENCH_RUNS:-5}"
rm -rf "$work" && mkdir -p "$work"

src="$work/disk.img"
truncate -s 4G "$src"
head -c 4096 /dev/urandom | dd of="$src" bs=4096 seek=1 conv=notrunc status=none
head -c 4096 /dev/urandom | dd of="$src" bs=4096 seek=$((1 << 19)) conv=notrunc status=none
sync

now() { date +%s%N; }
best() { sort -n | head -1; }
on_disk() { du -k "$1" | cut -f1; }

ours=() theirs=()
for _ in $(seq "$runs"); do
  rm -f "$work/out"; sync
  t0=$(now); cp --sparse=auto "$src" "$work/out"; t1=$(now); theirs+=($((t1 - t0)))
  cp_kib=$(on_disk "$work/out")
  rm -f "$work/out"; sync
  t0=$(now); "$copy" "$src" "$work/out"; t1=$(now); ours+=($((t1 - t0)))
  ours_kib=$(on_disk "$work/out")
done
cmp -s "$src" "$work/out" || { echo "copy differs"; exit 1; }
a=$(printf '%s\n' "${ours[@]}" | best)
b=$(printf '%s\n' "${theirs[@]}" | best)
awk -v a="$a" -v b="$b" -v ak="$ours_kib" -v bk="$cp_kib" -v sk="$(on_disk "$src")" \
  'BEGIN { printf "4 GiB sparse file (%d KiB on disk)  tarvelo %.3f s, %d KiB   cp --sparse=auto %.3f s, %d KiB   ratio %.2f\n", sk, a/1e9, ak, b/1e9, bk, a/b }'
rm -rf "$work"
