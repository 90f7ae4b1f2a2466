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
sioxfer=$build/tests/tools/sioxfer
linesim=$build/tests/tools/linesim

. "$(dirname "$0")/../tests/support/scripts.sh"
make_work kvx-bench-ymodem
export KORVANEX_SERIAL_DIR=$work
head -c 1048576 /dev/urandom > big.bin

start_line() {
  rm -f COM7 peer
  "$linesim" --link-a COM7 --link-b peer > /dev/null 2> line.log &
  line=$!
  wait_until 30 test -L peer || { echo "linesim made no links" >&2; exit 1; }
}
stop_line() {
  kill "$line" 2>/dev/null
  wait "$line" 2>/dev/null
}
now() { date +%s.%N; }

# run_case NAME SENDER RECEIVER: both as shell commands; prints the seconds taken.
run_case() {
  local sender=$2 receiver=$3 t0 pid rc
  rm -rf dest && mkdir dest
  start_line
  t0=$(now)
  bash -c "$sender" &
  pid=$!
  sleep 0.2
  bash -c "$receiver"
  rc=$?
  wait "$pid" || rc=1
  local t1
  t1=$(now)
  stop_line
  cmp -s big.bin dest/big.bin || rc=1
  [ "$rc" -eq 0 ] || { echo "$1: failed" >&2; return 1; }
  echo "$t1 - $t0 - 0.2" | bc
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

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
  for ((i = 0; i < runs; i++)); do times+=("$(run_case "$name" "$sender" "$receiver")"); done
  printf '%-15s median %s s over %d runs (%s)\n' "$name" "$(printf '%s\n' "${times[@]}" | median)" "$runs" \
    "$(printf '%s ' "${times[@]}")"
done
