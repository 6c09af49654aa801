#!/usr/bin/env bash
# The viewer's PDF frame: F3 to the first page drawn, under a private Xvfb.
set -euo pipefail
cd "$(dirname "$0")/../.."
node bench/pdf.mjs "${KS_BENCH_BUILD:-build}" "${KS_PDF_RUNS:-5}"
