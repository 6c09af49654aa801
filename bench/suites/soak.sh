#!/usr/bin/env bash
# A long session in the real window under a private Xvfb: a fixed-seed mix of
# KS_SOAK_ACTIONS real key presses (default 4 000), the program's memory read
# every KS_SOAK_EVERY actions (default 100); its figure, the growth per 1 000
# actions after the first KS_SOAK_WARMUP (default 1 000). Needs xdotool.
set -euo pipefail
cd "$(dirname "$0")/../.."
node bench/soak.mjs "${KS_BENCH_BUILD:-build}" "${KS_SOAK_ACTIONS:-4000}" "${KS_SOAK_SEED:-54}" \
  "${KS_SOAK_EVERY:-100}" "${KS_SOAK_WARMUP:-1000}"
