#!/usr/bin/env bash
# Kermit beside C-Kermit in the same run: 1 MiB over the line simulator paced at 115200 baud,
# C-Kermit receiving every time, median of RUNS wall-clock times from start to both ends
# finished, with the line's own time for 1 MiB (10 bits a byte: 91.0 s):
#   defaults   sioxfer kermit (80-byte packets, no windows, the CRC)  beside  C-Kermit's own
#              defaults
#   plain      both with 80-byte packets, no windows and the one-character checksum
#   w4-l1000   both with a window of 4, long packets of 1000 bytes and the two-character
#              checksum
# In the matched cases the receiver asks for the same packets, window and check, so that
# neither sender gets more than the other, and C-Kermit prefixes every control character as
# ours does (by default it leaves about half of them bare, sending some 6 % fewer bytes of
# random data).
# Usage: bench/bench_kermit.sh BUILD_DIR [RUNS]   (needs C-Kermit, `kermit`)
set -uo pipefail
build=$(realpath "${1:?usage: bench_kermit.sh BUILD_DIR [RUNS]}")
runs=${2:-3}
baud=115200
command -v kermit > /dev/null || { echo "C-Kermit (kermit) is not installed" >&2; exit 1; }

. "$(dirname "$0")/lrzsz_bench.sh"
bench_begin "$build" kermit

# C-Kermit opens the line itself, its standard input kept off the line, which it would read
# as keystrokes. It takes every setting and the transfer from one command string: given as
# options beside -C, the transfer runs before the string. Its sender starts at once, as ours.
ck() { echo "kermit -Y -q -B -C \"set line $1, set speed $baud, set file type binary$2, $3, exit\" < /dev/null > /dev/null 2>&1"; }
ck_receive() { echo "cd dest && $(ck ../peer "$1" receive)"; }
ck_send() { echo "$(ck COM7 ", set delay 0$1" "send big.bin")"; }
ours_send() { echo "$sioxfer send --port 7 --protocol kermit --baud $baud $1 big.bin > /dev/null 2>&1"; }
plain=", set send packet-length 80, set receive packet-length 80, set window 1, set block-check 1, set prefixing all"
w4=", set send packet-length 1000, set receive packet-length 1000, set window 4, set block-check 2, set prefixing all"
# The receiver goes first: a Kermit sender speaks first, and what it says before the other
# side has opened the line is lost, which would cost a retry.
# NAME -> RECEIVER|SENDER
declare -A cases=(
  [defaults-ours]="$(ck_receive "")|$(ours_send "")"
  [defaults-ckermit]="$(ck_receive "")|$(ck_send "")"
  [plain-ours]="$(ck_receive "$plain")|$(ours_send "--packet-length 80 --window 1 --block-check 1")"
  [plain-ckermit]="$(ck_receive "$plain")|$(ck_send "$plain")"
  [w4-l1000-ours]="$(ck_receive "$w4")|$(ours_send "--packet-length 1000 --window 4 --block-check 2")"
  [w4-l1000-ckermit]="$(ck_receive "$w4")|$(ck_send "$w4")"
)
for name in defaults-ours defaults-ckermit plain-ours plain-ckermit w4-l1000-ours w4-l1000-ckermit; do
  IFS='|' read -r receiver sender <<< "${cases[$name]}"
  times=()
  for ((i = 0; i < runs; i++)); do
    t=$(run_case "$name" "$baud" "$receiver" "$sender") && times+=("$t")
  done
  if [ ${#times[@]} -eq 0 ]; then
    printf '%-17s failed in all %d runs\n' "$name" "$runs"
    continue
  fi
  m=$(printf '%s\n' "${times[@]}" | median)
  awk -v n="$name" -v m="$m" -v s=$size -v b=$baud -v ok=${#times[@]} -v r="$runs" -v all="${times[*]}" \
    'BEGIN {l = s * 10 / b; printf "%-17s median %.1f s, %.0f bytes/s, line limit %.1f s: %.1f %% (%d of %d runs ok: %s)\n",
            n, m, (m > 0 ? s / m : 0), l, (m > 0 ? 100 * l / m : 0), ok, r, all}'
done
