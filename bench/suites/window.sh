#!/usr/bin/env bash
# A folder of 1 000 000 files (KS_WINDOW_FILES) opened in the real window, and
# a folder changing fast while shown; see bench/window.mjs.
set -euo pipefail
cd "$(dirname "$0")/../.."
n=${KS_WINDOW_FILES:-1000000}
dir=$KS_BENCH_TMP/list-$n
[ -d "$dir" ] || "$KS_BENCH_BUILD/bench/ks_gen" files "$dir" "$n"
ls -U "$dir" >/dev/null  # warm the cache
node bench/window.mjs "$KS_BENCH_BUILD" "$dir" "${KS_WINDOW_RUNS:-3}"
