#!/usr/bin/env bash
# Launch to page ready through the automation mode, under a private Xvfb:
# Tarvelo (home of 1 000 files, and both panes on a folder of
# $KS_STARTUP_BIG files, default 100 000) against a bare WebKitGTK window, in
# turn.
set -euo pipefail
cd "$(dirname "$0")/../.."
n=${KS_STARTUP_BIG:-100000}
big=${KS_BENCH_TMP:-/tmp}/startup-$n
[ -d "$big" ] || "${KS_BENCH_BUILD:-build}/bench/ks_gen" files "$big" "$n"
ls -U "$big" >/dev/null  # warm the cache
node bench/startup.mjs "${KS_BENCH_BUILD:-build}" "${KS_STARTUP_RUNS:-21}" "$big"
