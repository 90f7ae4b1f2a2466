#!/usr/bin/env bash
# YMODEM beside lrzsz in the same run: 1 MiB over the line simulator without pacing (a bare
# pty pair), median of RUNS wall-clock times from start to both ends finished:
#   send      sioxfer ymodem    -> rb      beside  sb -k -> rb
#   receive   sb -k -> sioxfer ymodem      beside  sb -k -> rb
#   streaming sb -k -> sioxfer ymodem-g    (rb cannot ask for streaming)
# Usage: bench/bench_ymodem.sh BUILD_DIR [RUNS]   (needs lrzsz and socat)
set -uo pipefail
build=$(realpath "${1:?usage: bench_ymodem.sh BUILD_DIR [RUNS]}")
runs=${2:-5}

. "$(dirname "$0")/lrzsz_bench.sh"
bench_begin "$build" ymodem


rb_cmd='cd dest && socat STDIO EXEC:rb < ../peer > ../peer 2>/dev/null'
# lrzsz behind socat: its exit flushes its terminal, which on a pty can eat its last bytes.
sb_cmd='socat STDIO EXEC:"sb -k big.bin" < peer > peer 2>/dev/null'
declare -A cases=(
  [send-ours]="$sioxfer send --port 7 --protocol ymodem big.bin > /dev/null 2>&1|$rb_cmd"
  [send-sb]="socat STDIO EXEC:\"sb -k big.bin\" < COM7 > COM7 2>/dev/null|$rb_cmd"
  [receive-ours]="$sb_cmd|$sioxfer receive --port 7 --protocol ymodem --dir dest > /dev/null 2>&1"
  [streaming-ours]="$sb_cmd|$sioxfer receive --port 7 --protocol ymodem-g --dir dest > /dev/null 2>&1"
)
for name in send-ours send-sb receive-ours streaming-ours; do
  IFS='|' read -r sender receiver <<< "${cases[$name]}"
  times=()
  for ((i = 0; i < runs; i++)); do times+=("$(run_case "$name" "" "$sender" "$receiver")"); done
  printf '%-15s median %s s over %d runs (%s)\n' "$name" "$(printf '%s\n' "${times[@]}" | median)" "$runs" \
    "$(printf '%s ' "${times[@]}")"
done
