#!/usr/bin/env bash
# The command palette on 200 entries in the real window, under a private Xvfb.
set -euo pipefail
cd "$(dirname "$0")/../.."
node bench/palette.mjs "${KS_BENCH_BUILD:-build}" "${KS_PALETTE_RUNS:-15}"
