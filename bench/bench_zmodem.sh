#!/usr/bin/env bash
# ZMODEM beside lrzsz in the same run: 1 MiB, median of wall-clock times from start to both
# ends finished. Over the line simulator without pacing (a bare pty pair), RUNS times each:
#   send      sioxfer zmodem -> rz      beside  sz -> rz
#   receive   sz -> sioxfer zmodem      beside  sz -> rz
# and paced at 115200 baud, RUNS_115200 times each (about 95 s a run), beside the line's own
# time for 1 MiB (10 bits a byte: 91.0 s):
#   send      sioxfer zmodem -> rz
#   receive   sz -> sioxfer zmodem
# Usage: bench/bench_zmodem.sh BUILD_DIR [RUNS [RUNS_115200]]   (needs lrzsz and socat)
set -uo pipefail
build=$(realpath "${1:?usage: bench_zmodem.sh BUILD_DIR [RUNS [RUNS_115200]]}")
runs=${2:-5}
paced_runs=${3:-1}

. "$(dirname "$0")/lrzsz_bench.sh"
bench_begin "$build" zmodem


rz_cmd='cd dest && socat STDIO EXEC:rz < ../peer > ../peer 2>/dev/null'
# lrzsz behind socat: its exit flushes its terminal, which on a pty can eat its last bytes.
sz_cmd='socat STDIO EXEC:"sz big.bin" < peer > peer 2>/dev/null'
ours_send="$sioxfer send --port 7 --protocol zmodem"
ours_receive="$sioxfer receive --port 7 --protocol zmodem --dir dest"
# NAME -> BAUD|SENDER|RECEIVER
declare -A cases=(
  [send-ours]="|$ours_send big.bin > /dev/null 2>&1|$rz_cmd"
  [send-sz]="|socat STDIO EXEC:\"sz big.bin\" < COM7 > COM7 2>/dev/null|$rz_cmd"
  [receive-ours]="|$sz_cmd|$ours_receive > /dev/null 2>&1"
  [send-ours-115200]="115200|$ours_send --baud 115200 big.bin > /dev/null 2>&1|$rz_cmd"
  [receive-ours-115200]="115200|$sz_cmd|$ours_receive --baud 115200 > /dev/null 2>&1"
)
for name in send-ours send-sz receive-ours send-ours-115200 receive-ours-115200; do
  IFS='|' read -r baud sender receiver <<< "${cases[$name]}"
  count=$runs
  [ -n "$baud" ] && count=$paced_runs
  [ "$count" -gt 0 ] || continue
  times=()
  for ((i = 0; i < count; i++)); do times+=("$(run_case "$name" "$baud" "$sender" "$receiver")"); done
  m=$(printf '%s\n' "${times[@]}" | median)
  printf '%-19s median %s s over %d runs (%s)' "$name" "$m" "$count" "$(printf '%s ' "${times[@]}")"
  if [ -n "$baud" ]; then
    # The line's own time for the file: 10 bits a byte.
    awk -v m="$m" -v s=$size -v b="$baud" \
      'BEGIN {l = s * 10 / b; printf ", line limit %.1f s: %.1f %%", l, (m > 0 ? 100 * l / m : 0)}'
  fi
  printf '\n'
done
