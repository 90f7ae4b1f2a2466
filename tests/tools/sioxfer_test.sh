#!/usr/bin/env bash
# sioxfer against lrzsz and Kermit through the line simulator: XMODEM-CRC and XMODEM-1K sent
# to `rx -c`, XMODEM-CRC received from `sx`, a YMODEM batch to `rb` and from `sb`, a ZMODEM
# batch to `rz` and from `sz`, a Kermit batch to and from G-Kermit and C-Kermit (a 99-character
# name to C-Kermit whole in long packets, refused in normal ones), an ASCII file to `cat`, an
# unknown protocol, a missing file, a peer that never answers, and a line that vanishes
# mid-transfer (exit status 1 each time something fails).
#   sioxfer_test.sh PATH_TO_SIOXFER PATH_TO_LINESIM [CASE...]
# CASE is one of xmodem, ymodem, zmodem, kermit-g, kermit-c, ascii, refused, silent, hangup (all of
# them when none is given); each run has a scratch folder of its own, so cases may run side
# by side.
# SIOXFER_LONG=1 also lets the receiver give up on a silent peer by itself (about a minute)
# instead of through the tool's idle time-out.
# The time limits only stop a hung run; a correct one takes a small part of them, however
# loaded the machine.
set -uo pipefail

usage="usage: sioxfer_test.sh PATH_TO_SIOXFER PATH_TO_LINESIM [CASE...]"
sioxfer=${1:?$usage}
linesim=${2:?$usage}
shift 2
all_cases=(xmodem ymodem zmodem kermit-g kermit-c ascii refused silent hangup)
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=("${all_cases[@]}")
for c in "${cases[@]}"; do
  [[ " ${all_cases[*]} " == *" $c "* ]] || { echo "unknown case '$c'; $usage" >&2; exit 2; }
done
for tool in sx rx sb rb sz rz socat gkermit kermit; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool not installed (apt-get install lrzsz socat gkermit ckermit)"
    exit 77
  fi
done
long=${SIOXFER_LONG:-0}
sioxfer=$(realpath "$sioxfer")
linesim=$(realpath "$linesim")

. "$(dirname "$0")/../support/scripts.sh"
if [ ${#cases[@]} -eq 1 ]; then make_work "sioxfer-${cases[0]}"; else make_work sioxfer; fi
export KORVANEX_SERIAL_DIR=$work

perl -e 'srand(11); print map { chr(int(rand(256))) } 1 .. 10322' > site.srd

links_exist() { [ -L COM7 ] && [ -L peer ]; }

# start_line NAME [LINESIM_ARGS...]: COM7 is side A (sioxfer), peer is side B (lrzsz).
start_line() {
  local name=$1
  shift
  rm -f COM7 peer
  "$linesim" --link-a COM7 --link-b peer "$@" > /dev/null 2> "$name.line" &
  line=$!
  children+=("$line")
  wait_until 60 links_exist || fail "$name: linesim made no links"
}
stop_line() {
  kill "$line" 2>/dev/null
  wait "$line" 2>/dev/null
}

# The file as XMODEM delivers it: padded with 0x1A to whole blocks of SIZE bytes.
padded_to() {
  local size=$1 length blocks
  length=$(stat -c %s site.srd)
  blocks=$(((length + size - 1) / size))
  cp site.srd "expected.$size"
  head -c $((blocks * size - length)) /dev/zero | tr '\0' '\032' >> "expected.$size"
}
padded_to 128
padded_to 1024

# sioxfer_sends NAME PEER_DIR PEER_COMMAND SIOXFER_ARGS...: sioxfer sends through COM7 while
# PEER_COMMAND (a shell command, run in PEER_DIR) receives on the line's other side; both must
# exit 0. sioxfer's output goes to NAME.out and NAME.err.
sioxfer_sends() {
  local name=$1 dir=$2 peer_command=$3
  shift 3
  start_line "$name" --baud 115200
  timeout 120 "$sioxfer" send --port 7 "$@" > "$name.out" 2> "$name.err" &
  local sender=$!
  children+=("$sender")
  wait_until 60 grep -q "side A opened" "$name.line" || fail "$name: sioxfer did not open COM7"
  (cd "$dir" && timeout 120 bash -c "exec $peer_command") < peer > peer 2> "$name.peer"
  local peer_rc=$?
  wait "$sender"
  local rc=$?
  stop_line
  [ "$peer_rc" -eq 0 ] || fail "$name: $peer_command: exit status $peer_rc"
  [ "$rc" -eq 0 ] || fail "$name: sioxfer exit status $rc: $(cat "$name.err")"
}

# run_peer_first NAME DIR PEER_COMMAND VERB SIOXFER_ARGS...: PEER_COMMAND (a shell command, run
# in DIR, its standard input and output on the line's other side unless it says otherwise)
# starts first, then sioxfer VERB runs through COM7; their exit statuses go to rc and peer_rc.
run_peer_first() {
  local name=$1 dir=$2 peer_command=$3 verb=$4
  shift 4
  start_line "$name" --baud 115200
  (cd "$dir" && exec timeout 120 bash -c "exec $peer_command") < peer > peer 2> "$name.peer" &
  local peer=$!
  children+=("$peer")
  wait_until 60 grep -q "side B opened" "$name.line" || fail "$name: $peer_command did not open its side"
  timeout 120 "$sioxfer" "$verb" --port 7 "$@" > "$name.out" 2> "$name.err"
  rc=$?
  wait "$peer"
  peer_rc=$?
  stop_line
}
# peer_first NAME DIR PEER_COMMAND VERB SIOXFER_ARGS...: the same; both must exit 0.
peer_first() {
  run_peer_first "$@"
  [ "$rc" -eq 0 ] || fail "$1: sioxfer exit status $rc: $(cat "$1.err")"
  [ "$peer_rc" -eq 0 ] || fail "$1: $3: exit status $peer_rc"
}

# sioxfer_receives NAME PEER_COMMAND SIOXFER_ARGS...: PEER_COMMAND sends while sioxfer receives.
sioxfer_receives() {
  local name=$1 peer_command=$2
  shift 2
  peer_first "$name" . "$peer_command" receive "$@"
}

# send_to_rx NAME PROTOCOL BLOCK: sioxfer sends site.srd, rx receives got.
send_to_rx() {
  local name=$1 protocol=$2 block=$3
  rm -f got
  # rx flushes its tty as it ends, which on a pty may discard its last ACK before the line read
  # it; through socat rx's tty is a socket and nothing is lost.
  sioxfer_sends "$name" . 'socat STDIO EXEC:"rx -c got"' --protocol "$protocol" site.srd
  cmp -s got "expected.$block" || fail "$name: received file differs"
  grep -q "^log: transmit started" "$name.out" || fail "$name: no start in the log lines"
  grep -q "^log: transmit finished OK" "$name.out" || fail "$name: no success in the log lines"
  grep -q "^status: " "$name.out" || fail "$name: no status lines"
  grep -q "^finished: At end of file" "$name.out" || fail "$name: final status: $(grep finished "$name.out")"
}

case_xmodem() {
  send_to_rx crc xmodem-crc 128
  send_to_rx onek xmodem-1k 1024

  # Receive from sx: sioxfer's last ACK must reach sx before the port closes (sx fails when
  # it missed it).
  rm -f back
  sioxfer_receives receive "sx site.srd" --protocol xmodem-crc --dir "$work" back
  cmp -s back expected.128 || fail "receive: received file differs"
  grep -q "^log: receive finished OK" receive.out || fail "receive: no success in the log lines"
}

# --- YMODEM and ZMODEM: a batch to rb or rz and back from sb or sz, with the files' times -------
perl -e 'srand(12); print map { chr(int(rand(256))) } 1 .. 3000' > second.bin
# expect_same_batch NAME DIR [contents]: the batch arrived in DIR with its contents and times
# (only its contents with "contents").
expect_same_batch() {
  local f
  for f in site.srd second.bin; do
    cmp -s "$f" "$2/$f" || fail "$1: $f differs or is missing"
    [ "${3-}" = contents ] || [ "$(stat -c %Y "$f")" = "$(stat -c %Y "$2/$f")" ] || fail "$1: $f has another time"
  done
}
touch -d '2024-05-06 07:08:09' site.srd second.bin
# batch_both_ways NAME SEND_PROTOCOL RECEIVER RECEIVE_PROTOCOL SENDER: sioxfer sends the batch
# to RECEIVER, then receives it from SENDER (lrzsz commands, given the files).
batch_both_ways() {
  local name=$1
  mkdir -p "$name-to" "$name-from"
  sioxfer_sends "$name-send" "$name-to" "socat STDIO EXEC:$3" --protocol "$2" site.srd second.bin
  expect_same_batch "$name-send" "$name-to"
  # Behind socat: the sender's exit flushes its terminal, which on a pty can take its last
  # header.
  sioxfer_receives "$name-receive" "socat STDIO EXEC:\"$5 site.srd second.bin\"" --protocol "$4" \
    --dir "$name-from"
  expect_same_batch "$name-receive" "$name-from"
}
case_ymodem() { batch_both_ways ymodem ymodem rb ymodem-g "sb -k"; }
case_zmodem() { batch_both_ways zmodem zmodem rz zmodem sz; }

# --- Kermit: a batch to and from G-Kermit and C-Kermit ------------------------------------------
# G-Kermit talks on its standard input and output, behind socat like lrzsz. C-Kermit opens the
# line itself, and must not have it as standard input, which it reads as keystrokes. C-Kermit
# offers long packets and sliding windows: with them on our side too, both directions use them.
# No file times cross (no attribute packets): only the contents are compared.
# Our sends let the receiving peer go first: a Kermit sender speaks first, and a Send-Init sent
# before the other side opened the line is lost, which costs a retry after the handshake wait.
case_kermit-g() {
  mkdir -p kermit-g-to kermit-g-from
  peer_first kermit-g-send kermit-g-to "socat STDIO EXEC:'gkermit -q -i -P -r'" send --protocol kermit \
    site.srd second.bin
  expect_same_batch kermit-g-send kermit-g-to contents
  sioxfer_receives kermit-g-receive 'socat STDIO EXEC:"gkermit -q -i -P -s site.srd second.bin"' \
    --protocol kermit --dir kermit-g-from
  expect_same_batch kermit-g-receive kermit-g-from contents
}
case_kermit-c() {
  local ckermit="kermit -Y -q -B -b 115200 -i -P -l $work/peer"
  # 99 characters, no run that a repeat count would shorten: longer than a normal packet holds.
  local long_name
  long_name=$(printf 'kermit-name-%02d-' 1 2 3 4 5 6 7 | head -c 95).bin
  cp second.bin "$long_name"
  mkdir -p kermit-c-to kermit-c-from kermit-c-cut
  peer_first kermit-c-send kermit-c-to "$ckermit -r < /dev/null > /dev/null" send --protocol kermit \
    --packet-length 1000 --window 8 site.srd second.bin "$long_name"
  expect_same_batch kermit-c-send kermit-c-to contents
  cmp -s "$long_name" "kermit-c-to/$long_name" || fail "kermit-c-send: the long name did not arrive whole"
  # In normal packets the long name fails its file, named, rather than arriving cut.
  run_peer_first kermit-c-cut kermit-c-cut "$ckermit -r < /dev/null > /dev/null" send --protocol kermit "$long_name"
  [ "$rc" -eq 1 ] || fail "kermit-c-cut: sioxfer exit status $rc, expected 1"
  [ "$peer_rc" -ne 0 ] || fail "kermit-c-cut: C-Kermit exit status 0"
  grep -q -- "-6011): $long_name (its name does not fit" kermit-c-cut.err ||
    fail "kermit-c-cut: no error naming the file in: $(cat kermit-c-cut.err)"
  [ -z "$(ls kermit-c-cut)" ] || fail "kermit-c-cut: C-Kermit made $(ls kermit-c-cut)"
  sioxfer_receives kermit-c-receive "$ckermit -s site.srd second.bin < /dev/null > /dev/null" \
    --protocol kermit --packet-length 1000 --window 8 --dir kermit-c-from
  expect_same_batch kermit-c-receive kermit-c-from contents
}

# --- ASCII: a text file to cat, without its end-of-file byte ------------------------------------
case_ascii() {
  printf 'first line\nsecond line\n\032' > text.txt
  start_line ascii --baud 115200
  timeout 60 cat peer > ascii.got &
  local reader=$!
  children+=("$reader")
  wait_until 60 grep -q "side B opened" ascii.line || fail "ascii: cat did not open its side"
  timeout 120 "$sioxfer" send --port 7 --protocol ascii text.txt > ascii.out 2> ascii.err
  local rc=$?
  sleep 0.5
  kill "$reader" 2>/dev/null
  stop_line
  [ "$rc" -eq 0 ] || fail "ascii: sioxfer exit status $rc: $(cat ascii.err)"
  [ "$(od -An -c ascii.got | tr -s ' ')" = "$(printf 'first line\nsecond line\n' | od -An -c | tr -s ' ')" ] ||
    fail "ascii: cat got $(od -An -c ascii.got)"
}

# --- refused and failing commands --------------------------------------------------------------
# expect_failure NAME PATTERN COMMAND...: exit status 1 and PATTERN on stderr.
expect_failure() {
  local name=$1 pattern=$2
  shift 2
  "$@" > "$name.out" 2> "$name.err"
  local rc=$?
  [ "$rc" -eq 1 ] || fail "$name: exit status $rc, expected 1"
  grep -q -- "$pattern" "$name.err" || fail "$name: no '$pattern' in: $(cat "$name.err")"
}
case_refused() {
  expect_failure unknown "unknown protocol" "$sioxfer" send --port 7 --protocol telepathy site.srd
  expect_failure not-kermit "for kermit" "$sioxfer" send --port 7 --protocol zmodem --window 4 site.srd
  expect_failure long-packet "bad packet length" "$sioxfer" send --port 7 --protocol kermit --packet-length 1025 site.srd
  expect_failure no-port "--port" "$sioxfer" send --protocol xmodem site.srd
  expect_failure no-device "COM9" "$sioxfer" send --port 9 --protocol xmodem site.srd

  start_line missing
  expect_failure missing "No files matched" timeout 120 "$sioxfer" send --port 7 --protocol xmodem-crc no-such-file
  stop_line
}

# --- a peer that never answers -----------------------------------------------------------------
# The tool's idle time-out ends the wait, not the protocol's own limit of about a minute nor
# the safety time-out's signal.
case_silent() {
  start_line silent-send
  local start=$SECONDS
  expect_failure silent-send "Cancel requested" timeout 180 "$sioxfer" send --port 7 --protocol xmodem-crc --idle-timeout 3 site.srd
  grep -q "^cancelling: no progress for 3 s" silent-send.out || fail "silent-send: not cancelled by its idle time-out"
  [ $((SECONDS - start)) -ge 3 ] || fail "silent-send: gave up after $((SECONDS - start)) s, before its idle time"
  stop_line

  start_line silent-receive
  if [ "$long" = 1 ]; then
    # The receiver's own limit: the handshake and its retries, then too many errors.
    expect_failure silent-receive "(-60" timeout 180 "$sioxfer" receive --port 7 --protocol xmodem-crc --idle-timeout 0 back2
  else
    expect_failure silent-receive "Cancel requested" timeout 180 "$sioxfer" receive --port 7 --protocol xmodem-crc --idle-timeout 3 back2
    grep -q "^cancelling: no progress for 3 s" silent-receive.out || fail "silent-receive: not cancelled by its idle time-out"
  fi
  grep -q "^log: receive failed" silent-receive.out || fail "silent-receive: no failure in the log lines"
  stop_line
}

# --- a line that vanishes ----------------------------------------------------------------------
# socat carries COM7 to COM8 over two pseudo-terminals, sioxfer sending on one and receiving on
# the other, with no idle time-out; socat is killed once the file is on its way. Both ends must
# fail with the line's loss at once (the limit only tells an end from a hang), every protocol.
still_running() { kill -0 "$1" 2>/dev/null; }
size_at_least() { [ "$(stat -c %s "$1" 2>/dev/null || echo 0)" -ge "$2" ]; }
case_hangup() {
  perl -e 'print map { chr(97 + $_ % 26) } 0 .. 8388607' > big.bin
  local p
  for p in xmodem xmodem-crc xmodem-1k xmodem-1k-g ymodem ymodem-g zmodem kermit ascii; do
    local name=hangup-$p into=hangup-$p/big.bin
    mkdir -p "hangup-$p"
    rm -f COM7 COM8
    # socat in a subshell of its own, which says nothing of its death.
    (
      socat pty,raw,echo=0,link=COM7 pty,raw,echo=0,link=COM8 2> "$name.socat" &
      echo $! > "$name.pid"
      wait
    ) 2> /dev/null &
    local line=$!
    children+=("$line")
    wait_until 60 eval '[ -L COM7 ] && [ -L COM8 ] && [ -s $name.pid ]' || { fail "$name: socat made no links"; continue; }
    local socat
    socat=$(cat "$name.pid")
    children+=("$socat")
    local target=()
    case $p in xmodem* | ascii) target=("$into") ;; esac
    "$sioxfer" receive --port 8 --protocol "$p" --baud 115200 --idle-timeout 0 --dir "hangup-$p" "${target[@]}" \
      > "$name.receive.out" 2> "$name.receive.err" &
    local receiver=$!
    "$sioxfer" send --port 7 --protocol "$p" --baud 115200 --idle-timeout 0 big.bin \
      > "$name.send.out" 2> "$name.send.err" &
    local sender=$!
    children+=("$receiver" "$sender")
    wait_until 60 size_at_least "$into" 65536 || fail "$name: the transfer did not get going"
    kill -9 "$socat"
    local lost end side pid rc
    lost=$(date +%s%N)
    for side in send receive; do
      [ "$side" = send ] && pid=$sender || pid=$receiver
      wait_until 20 eval "! still_running $pid" || { fail "$name: $side still running 20 s after the line went"; continue; }
      end=$(date +%s%N)
      wait "$pid"
      rc=$?
      echo "$name: $side ended with exit status $rc $(((end - lost) / 1000000)) ms after the line went"
      [ "$rc" -eq 1 ] || fail "$name: $side exit status $rc, expected 1"
      grep -q "carrier loss (-6014)" "$name.$side.err" || fail "$name: $side: $(cat "$name.$side.err")"
    done
    wait "$line"
  done
}

for c in "${cases[@]}"; do "case_$c"; done

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "sioxfer cases passed: ${cases[*]}"
