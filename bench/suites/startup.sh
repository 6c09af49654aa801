#!/usr/bin/env bash
# Launch to page ready through the automation mode, under a private Xvfb:
# Tarvelo against a bare WebKitGTK window, in turn.
set -euo pipefail
cd "$(dirname "$0")/../.."
node bench/startup.mjs "${KS_BENCH_BUILD:-build}" "${KS_STARTUP_RUNS:-15}"
