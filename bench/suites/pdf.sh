#!/usr/bin/env bash
# The viewer's PDF frame: F3 to the first page drawn, under a private Xvfb,
# in turn with pdftoppm drawing the same page at the same width.
set -euo pipefail
cd "$(dirname "$0")/../.."
node bench/pdf.mjs "${KS_BENCH_BUILD:-build}" "${KS_PDF_RUNS:-21}"
