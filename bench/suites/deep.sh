#!/usr/bin/env bash
# A chain of nested folders, each holding one small file, 1 000 to 10 000
# levels deep: copied by commit_item against `cp -a`, and deleted as the
# program deletes against `rm -rf`, on the same file system. The figures are
# the peak memory of each (GNU time) and its time, one run each. Past about
# 2 000 levels the paths are longer than the system takes, and `cp -a`
# cannot make the copy at all.
set -euo pipefail
copy="$KS_BENCH_BUILD/bench/copy"
deep="$KS_BENCH_BUILD/bench/deep"
work="$KS_BENCH_TMP/deep"
rm -rf "$work" && mkdir -p "$work"

peak() {  # command... -> "KiB seconds"; fails as the command does
  /usr/bin/time -f '%M %e' -o "$work/time" "$@" >/dev/null 2>"$work/err" || return 1
  cat "$work/time"
}

row() {  # levels what ours-KiB ours-s peer peer-KiB peer-s
  awk -v n="$1" -v w="$2" -v a="$3" -v as="$4" -v p="$5" -v b="$6" -v bs="$7" 'BEGIN {
    printf "%5d levels  %-6s tarvelo %6.1f MiB %6.2f s   %-6s ", n, w, a/1024, as, p
    if (b == "") print "fails: File name too long"
    else printf "%6.1f MiB %6.2f s   memory ratio %.2f\n", b/1024, bs, a/b }'
}

for levels in 1000 2000 5000 10000; do
  "$deep" chain "$work/src" "$levels"
  sync
  read -r ours_kib ours_s < <(peak "$copy" "$work/src" "$work/ours")
  cp_kib="" cp_s=""
  if out=$(peak cp -a "$work/src" "$work/theirs"); then
    read -r cp_kib cp_s <<<"$out"
    cmp -s <(cd "$work/ours" && find . | sort) <(cd "$work/theirs" && find . | sort) ||
      { echo "copy differs"; exit 1; }
  fi
  row "$levels" copy "$ours_kib" "$ours_s" "cp -a" "$cp_kib" "$cp_s"
  read -r del_kib del_s < <(peak "$deep" remove "$work/ours")
  [ ! -e "$work/ours" ] || { echo "the tree stayed"; exit 1; }
  if [ -z "$cp_kib" ]; then  # rm -rf gets the whole tree all the same
    "$deep" remove "$work/theirs"
    "$copy" "$work/src" "$work/theirs"
  fi
  read -r rm_kib rm_s < <(peak rm -rf "$work/theirs")
  row "$levels" delete "$del_kib" "$del_s" "rm -rf" "$rm_kib" "$rm_s"
  "$deep" remove "$work/src"
done
rm -rf "$work"
