#!/usr/bin/env bash
# What an idle window costs, with both panes on a folder of 1 000 and of
# 1 000 000 files (KS_IDLE_SIZES), nothing changing: the program and its web
# processes over $KS_IDLE_SECONDS (default 10) once the window has settled
# (bench/idle.mjs). Then the watcher alone on folders of KS_WATCH_SIZES
# entries (default 1 000, 10 000 and 100 000; each 1 000 000 takes some ten
# minutes): its idle share of a core and its wake-ups, and how soon it
# catches a change with notifications off and on (bench/watch.cpp).
set -euo pipefail
cd "$(dirname "$0")/../.."
folder() {  # N: a folder of N files, shared with the listing and window suites
  local dir=$KS_BENCH_TMP/list-$1
  [ -d "$dir" ] || "$KS_BENCH_BUILD/bench/ks_gen" files "$dir" "$1"
  ls -U "$dir" >/dev/null  # warm the cache
  echo "$dir"
}
for n in ${KS_IDLE_SIZES:-1000 1000000}; do
  echo "-- both panes on $n files"
  node bench/idle.mjs "$KS_BENCH_BUILD" "$(folder "$n")" "${KS_IDLE_SETTLE:-8}" "${KS_IDLE_SECONDS:-10}"
done
for n in ${KS_WATCH_SIZES:-1000 10000 100000}; do
  echo "-- the watcher alone on $n files"
  "$KS_BENCH_BUILD/bench/watch" "$(folder "$n")" "${KS_IDLE_SECONDS:-10}"
done
