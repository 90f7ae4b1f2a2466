# What the lrzsz comparison benches share (sourced): a line simulator between COM7 (ours)
# and peer (lrzsz), one timed run of a sender and a receiver over it, and the median.
# bench_begin sets up what they need.

. "$(dirname "${BASH_SOURCE[0]}")/../tests/support/scripts.sh"

# bench_begin BUILD_DIR NAME: the build's sioxfer and linesim, a work folder (the serial folder
# too, removed at exit) and in it big.bin, $size (1 MiB) of random data.
bench_begin() {
  sioxfer=$1/tests/tools/sioxfer
  linesim=$1/tests/tools/linesim
  scratch_in_build "$1"
  make_work "kvx-bench-$2"
  export KORVANEX_SERIAL_DIR=$work
  size=1048576
  head -c $size /dev/urandom > big.bin
}

# start_line [LINESIM_ARGS...]
start_line() {
  rm -f COM7 peer
  "$linesim" --link-a COM7 --link-b peer "$@" > /dev/null 2> line.log &
  line=$!
  wait_until 30 test -L peer || { echo "linesim made no links" >&2; exit 1; }
}
stop_line() {
  kill "$line" 2>/dev/null
  wait "$line" 2>/dev/null
}
now() { date +%s.%N; }

# run_case NAME BAUD SENDER RECEIVER: the sender and receiver as shell commands, BAUD empty
# for an unpaced line; prints the seconds from start until both finished, once dest/big.bin
# matches big.bin.
run_case() {
  local sender=$3 receiver=$4 t0 t1 pid rc
  rm -rf dest && mkdir dest
  if [ -n "$2" ]; then start_line --baud "$2"; else start_line; fi
  t0=$(now)
  bash -c "$sender" &
  pid=$!
  sleep 0.2
  bash -c "$receiver"
  rc=$?
  wait "$pid" || rc=1
  t1=$(now)
  stop_line
  cmp -s big.bin dest/big.bin || rc=1
  [ "$rc" -eq 0 ] || { echo "$1: failed" >&2; return 1; }
  echo "$t1 - $t0 - 0.2" | bc
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
