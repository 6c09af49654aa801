#!/usr/bin/env bash
# Opening a folder of a million entries in a Workspace (up to the first
# snapshot and the first 60-row window) against `ls -l -U`, and re-listing a
# folder with 10 000 and 100 000 selected rows: the carry-over of the
# selection must grow at most linearly with the selection.
set -euo pipefail
bin="$KS_BENCH_BUILD/bench/workspace"
count=${KS_BENCH_WS_COUNT:-1000000}
big="$KS_BENCH_TMP/ws-big"
mkdir -p "$big"
[ -e "$big/file-$(printf %07d $((count - 1))).txt" ] || "$bin" make "$big" "$count"
sync
ls -l -U "$big" >/dev/null  # warm the caches for both sides

ls_ms() {
  local best=""
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s%N)
    ls -l -U "$big" >/dev/null
    t1=$(date +%s%N)
    local ms=$(((t1 - t0) / 1000000))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

peer=$(ls_ms)
echo "ls -l -U: ${peer} ms"
for source in linux plain; do
  line=$("$bin" open "$source" "$big" 3)
  echo "$line"
  ws_total=$(sed -E 's/.*total_ms=([0-9.]+).*/\1/' <<<"$line")
  awk -v s="$source" -v a="$ws_total" -v b="$peer" 'BEGIN { printf "open ratio, %s source (workspace / ls -l -U): %.2f\n", s, a / (b > 0 ? b : 1) }'
done

out=$("$bin" relist "$count" 10000 100000)
echo "$out"
c10=$(awk '/selected=10000 /{sub(/.*carry_ms=/,""); print}' <<<"$out")
c100=$(awk '/selected=100000 /{sub(/.*carry_ms=/,""); print}' <<<"$out")
awk -v a="$c100" -v b="$c10" 'BEGIN { r = a / (b > 0 ? b : 1); printf "carry-over ratio (100000 / 10000 selected): %.2f (%s)\n", r, r <= 12 ? "linear or better" : "WORSE THAN LINEAR" }'
