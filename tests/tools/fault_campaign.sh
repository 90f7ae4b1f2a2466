#!/usr/bin/env bash
# A seeded random-fault campaign: each run puts one engine and protocol variant of sioxfer
# against itself or against a real peer (lrzsz's sx/rx/sb/rb/sz/rz behind socat, C-Kermit,
# G-Kermit), in one direction, through linesim with 1 to 3 random faults: flips, drops,
# inserted control bytes, noise bursts, pauses, a dropped or repeated block, a side hanging
# up, or the peer killed mid-file. A quarter of the faults fall on the first bytes of a
# direction (the handshakes), 15 % on its last bytes. Batches hold 1 to 3 files of random
# content (single-file protocols: 1).
#   fault_campaign.sh PATH_TO_SIOXFER PATH_TO_LINESIM [OPTIONS]
#     --seed S       the first run's seed (default 1); run k has seed S+k
#     --seeds LIST   run these seeds instead (comma-separated)
#     --runs N       runs (default 20)
#     --jobs J       runs side by side (default 2), each in a folder of its own
#     --max-kb K     largest file in KB (default 300)
#     --baud B       the line's pace (default 230400)
#     --bound S      a run that has not ended after S seconds is stopped and counted as a
#                    hang (default 120)
#     --idle S       sioxfer's --idle-timeout (default 60, sioxfer's own; 0: only the
#                    engines' time-outs, which on a far side gone silent add up to minutes,
#                    ZMODEM's 60 s handshake wait eleven times over)
#     --only REGEX   only the pairs whose name matches (e.g. 'zmodem' or 'ours>ckermit')
#     --keep DIR     copy the folders of runs that broke the rule into DIR
#     --keep-failed  keep reported failures too
#     --faults ARGS  linesim's fault options in place of the planned ones (and no kill), to
#                    try a finding again by hand, e.g. --seeds 7 --faults '--drop a2b:0'
#     --list         print each seed's plan and run nothing
# The rule checked on every run: a side of ours that exits 0 means every file arrived
# byte-identical at the receiver (XMODEM: up to the 0x1A fill of its last block); every side
# of ours ends within the bound; one that fails prints an error text. Peers are not judged:
# once our sides ended, a peer gets a few seconds and is then stopped. A receiver killed on
# purpose may have acknowledged all before its writes reached the disk: its sender's success
# is then not judged.
# Exit status: 0 when the rule held on every run, 1 when it did not, 77 when a peer program
# is missing.
# A run's seed replays it: the same seed gives the same pair, files and faults (timing may
# still differ).
#
# ASCII is left out: it has no check, so a byte fault is a silent change by design, and its
# receiver ends a file at 20 s of silence, so a far side killed or gone looks like the end of
# the file. Only a side whose own port hangs up can be judged, which tests of the engine do.
set -uo pipefail

usage="usage: fault_campaign.sh PATH_TO_SIOXFER PATH_TO_LINESIM [--seed S | --seeds LIST] [--runs N]
       [--jobs J] [--max-kb K] [--baud B] [--bound S] [--idle S] [--only REGEX] [--keep DIR]
       [--keep-failed] [--faults ARGS] [--list]"
if [[ ${1-} == -h || ${1-} == --help ]]; then
  sed -n '2,/^set -uo/{/^set -uo/d;s/^# \{0,1\}//;p}' "$0"
  exit 0
fi
sioxfer=${1:?$usage}
linesim=${2:?$usage}
shift 2
seed=1 seeds='' runs=20 jobs=2 max_kb=300 baud=230400 bound=120 idle=60 only='' keep='' keep_failed=0 list=0
given_faults=-
while [ $# -gt 0 ]; do
  case $1 in
    --seed) seed=$2; shift ;;
    --seeds) seeds=$2; shift ;;
    --runs) runs=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    --max-kb) max_kb=$2; shift ;;
    --baud) baud=$2; shift ;;
    --bound) bound=$2; shift ;;
    --idle) idle=$2; shift ;;
    --only) only=$2; shift ;;
    --keep) keep=$(realpath -m "$2"); shift ;;
    --keep-failed) keep_failed=1 ;;
    --faults) given_faults=$2; shift ;;
    --list) list=1 ;;
    *) echo "unknown option '$1'; $usage" >&2; exit 2 ;;
  esac
  shift || { echo "$usage" >&2; exit 2; }
done
for n in "$seed" "$runs" "$jobs" "$max_kb" "$baud" "$bound" "$idle"; do
  [[ $n =~ ^[0-9]+$ ]] || { echo "not a number: '$n'; $usage" >&2; exit 2; }
done
[[ -z $seeds || $seeds =~ ^[0-9]+(,[0-9]+)*$ ]] || { echo "bad --seeds '$seeds'" >&2; exit 2; }

# The pairs: NAME|PROTOCOL|SENDER|RECEIVER, where a side is "ours" or a peer's name.
pairs=()
for p in xmodem xmodem-crc xmodem-1k xmodem-1k-g ymodem ymodem-g zmodem kermit; do pairs+=("$p|$p|ours|ours"); done
pairs+=(
  "xmodem|xmodem|ours|rx" "xmodem|xmodem|sx|ours"
  "xmodem-crc|xmodem-crc|ours|rx-c" "xmodem-crc|xmodem-crc|sx|ours"
  "xmodem-1k|xmodem-1k|ours|rx-c" "xmodem-1k|xmodem-1k|sx-k|ours"
  "ymodem|ymodem|ours|rb" "ymodem|ymodem|sb|ours"
  "ymodem-g|ymodem-g|sb|ours"
  "zmodem|zmodem|ours|rz" "zmodem|zmodem|sz|ours"
  "kermit|kermit|ours|gkermit" "kermit|kermit|gkermit|ours"
  "kermit|kermit|ours|ckermit" "kermit|kermit|ckermit|ours"
)
if [ -n "$only" ]; then
  kept=()
  for p in "${pairs[@]}"; do
    IFS='|' read -r name _ s r <<< "$p"
    [[ "$name $s>$r" =~ $only ]] && kept+=("$p")
  done
  pairs=("${kept[@]}")
  [ ${#pairs[@]} -gt 0 ] || { echo "no pair matches '$only'" >&2; exit 2; }
fi

if [ -n "$seeds" ]; then
  IFS=',' read -r -a seed_list <<< "$seeds"
else
  seed_list=()
  for ((k = 0; k < runs; k++)); do seed_list+=($((seed + k))); done
fi

# plan SEED: shell assignments for one run, all drawn from the seed: pair (an index into
# pairs), sizes, linesim's fault options, kill_ms (the peer killed that long after the
# start, or -1), kermit settings and a one-line description.
planner='
use strict; use warnings;
my ($seed, $max_kb, $baud, @pairs) = @ARGV;
srand($seed);
my $p = int(rand(@pairs));
my ($name, $protocol, $sender, $receiver) = split /\|/, $pairs[$p];
my $batch = $protocol =~ /^(ymodem|zmodem|kermit)/;
my $files = $batch ? 1 + int(rand(3)) : 1;
my @sizes;
for (1 .. $files) {
  my $r = rand();
  push @sizes, $r < 0.08 ? 0 : $r < 0.2 ? int(rand(1025)) : int(rand($max_kb * 1024 + 1));
}
my @lens = (40, 80, 94, 200, 500, 1000, 1024);
my @wins = (1, 1, 2, 4, 8, 16);
my %k = (ours_len => $lens[rand @lens], ours_win => $wins[rand @wins], ours2_len => $lens[rand @lens],
         ours2_win => $wins[rand @wins], peer_len => (94, 500, 2000, 9000)[rand 4], peer_win => (1, 4, 8)[rand 3]);

# What each direction carries: the data stream, and the replies.
my $data = 0; my $replies = 0; my $blocks = 0;
for my $s (@sizes) {
  if ($protocol =~ /^xmodem/ || $protocol =~ /^ymodem/) {
    my $b = $protocol =~ /1k|ymodem/ ? 1024 : 128;
    my $n = int(($s + $b - 1) / $b);
    $blocks += $n + 1;
    $data += $n * ($b + 5) + 140; $replies += $n + 4;
  } elsif ($protocol eq "zmodem") {
    $data += int($s * 1.04) + 120; $replies += 60;
  } else {
    my $len = $k{ours_len} < 94 ? $k{ours_len} : 90;
    $data += int($s * 1.3) + 150; $replies += 12 * (int($s / $len) + 4);
  }
}
$data += 40; $replies += 30;
my $dataDir = $sender eq "ours" ? "a2b" : "b2a";  # our sender is on side A, a peer on B
my $replyDir = $dataDir eq "a2b" ? "b2a" : "a2b";
my $seconds = 0.5 + $data * 10 / $baud;

# Where: a quarter in the first bytes, 15 % in the last ones, the rest anywhere.
sub place { my ($len) = @_; my $r = rand();
  return ("hs", int(rand(48))) if $r < 0.25;
  my $tail = $len * 0.02 > 40 ? int($len * 0.02) : 40; $tail = $len if $tail > $len;
  return ("end", $len - 1 - int(rand($tail))) if $r < 0.40;
  return ("mid", int(rand($len)));
}
my @kinds = ((("flip") x 18), (("drop") x 15), (("insert") x 15), (("noise") x 12), (("pause") x 7),
             (("hangup") x 10), (("kill") x 8), (("repeat-block") x 7), (("drop-block") x 8));
my @controls = qw(01 02 04 06 15 18 43 47 41 2a 11 13 0d 8d ff 00);
my @args; my @what; my $kill = -1; my $ended = 0;
for (1 .. 1 + int(rand(3))) {
  my $kind = $kinds[rand @kinds];
  next if $ended && ($kind eq "hangup" || $kind eq "kill");
  my $dir = rand() < 0.5 ? $dataDir : $replyDir;
  my ($where, $at) = place($dir eq $dataDir ? $data : $replies);
  if ($kind eq "flip") { push @args, "--flip", "$dir:$at:" . int(rand(8)); }
  elsif ($kind eq "drop") { push @args, "--drop", "$dir:$at"; }
  elsif ($kind eq "insert") { push @args, "--insert", "$dir:$at:" . join("", map { $controls[rand @controls] } 1 .. 1 + int(rand(3))); }
  elsif ($kind eq "noise") { push @args, "--noise", "$dir:$at:" . (1 + int(rand(64))) . ":" . int(rand(1 << 30)); }
  elsif ($kind eq "pause") { push @args, "--pause", "$dir:$at:" . (100 + int(rand(6000))); }
  elsif ($kind eq "hangup") { push @args, "--hangup", (rand() < 0.5 ? "a" : "b") . ":$dir:$at"; $ended = 1; }
  elsif ($kind eq "kill") {
    $kill = int(1000 * ($where eq "hs" ? rand(0.5) : $where eq "end" ? $seconds * (0.9 + rand(0.1)) : rand($seconds)));
    $ended = 1; push @what, "kill\@${kill}ms($where)"; next;
  } else {
    my $n = $blocks > 0 ? 1 + int(rand($blocks)) : 1;
    $n = 1 if $where eq "hs"; $n = $blocks if $where eq "end" && $blocks > 0;
    push @args, "--$kind", "$dataDir:$n"; push @what, "$kind:$dataDir:$n($where)"; next;
  }
  push @what, "$kind:" . $args[-1] . "($where)";
}
print "pair=$p\nsizes=\"@sizes\"\nfaults=\"@args\"\nkill_ms=$kill\n";
print "$_=$k{$_}\n" for sort keys %k;
print "desc=\"$name $sender>$receiver files=@sizes ", join(" ", @what), "\"\n";
'
plan() { perl -e "$planner" "$1" "$max_kb" "$baud" "${pairs[@]}"; }

if [ "$list" = 1 ]; then
  for s in "${seed_list[@]}"; do
    eval "$(plan "$s")"
    echo "seed $s: $desc"
  done
  exit 0
fi

for tool in sx rx sb rb sz rz socat gkermit kermit perl setsid; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool not installed (apt-get install lrzsz socat gkermit ckermit)"
    exit 77
  fi
done
sioxfer=$(realpath "$sioxfer")
linesim=$(realpath "$linesim")
. "$(dirname "$0")/../support/scripts.sh"
make_work campaign
mkdir results
# The runs' process groups, so that an interrupted campaign ends them.
cleanup_groups() {
  local f pg
  for f in "$work"/run-*/groups; do
    [ -f "$f" ] || continue
    while read -r pg; do kill -KILL -- "-$pg" 2>/dev/null; done < "$f"
  done
}
trap 'cleanup_groups; cleanup' EXIT

running() { kill -0 "$1" 2>/dev/null; }

# start NAME DIR TTY COMMAND: COMMAND (a shell command) in a process group of its own, in DIR,
# stdin and stdout on TTY unless empty; its pid in ${NAME}_pid, output in NAME.out/.err.
start() {
  local name=$1 dir=$2 tty=$3 command=$4 pid
  if [ -n "$tty" ]; then
    (cd "$dir" && exec setsid bash -c "exec $command") < "$tty" > "$tty" 2> "$run/$name.err" &
  else
    (cd "$dir" && exec setsid bash -c "exec $command") < /dev/null > "$run/$name.out" 2> "$run/$name.err" &
  fi
  pid=$!
  echo "$pid" >> "$run/groups"
  printf -v "${name}_pid" %s "$pid"
}

# The command of a side: ours sends or receives through COMn; a peer on COM2 (side B).
side_command() {
  local who=$1 verb=$2 port=$3 len=$4 win=$5
  local files=() k
  for ((k = 1; k <= nfiles; k++)); do files+=("f$k.bin"); done  # senders run in send/
  case $who in
    ours)
      local args="--port $port --protocol $protocol --baud $baud --idle-timeout $idle"
      [ "$protocol" = kermit ] && args+=" --packet-length $len --window $win"
      if [ "$verb" = send ]; then
        echo "$sioxfer send $args ${files[*]}"
      elif [ "$batch" = 1 ]; then
        echo "$sioxfer receive $args --dir ."
      else
        echo "$sioxfer receive $args got"
      fi
      ;;
    rx) echo "socat STDIO EXEC:'rx got'" ;;
    rx-c) echo "socat STDIO EXEC:'rx -c got'" ;;
    rb) echo "socat STDIO EXEC:'rb'" ;;
    rz) echo "socat STDIO EXEC:'rz'" ;;
    sx) echo "socat STDIO EXEC:'sx ${files[*]}'" ;;
    sx-k) echo "socat STDIO EXEC:'sx -k ${files[*]}'" ;;
    sb) echo "socat STDIO EXEC:'sb -k ${files[*]}'" ;;
    sz) echo "socat STDIO EXEC:'sz ${files[*]}'" ;;
    gkermit)
      if [ "$verb" = send ]; then
        echo "socat STDIO EXEC:'gkermit -q -i -P -s ${files[*]}'"
      else
        echo "socat STDIO EXEC:'gkermit -q -i -P -e $peer_len -r'"
      fi
      ;;
    ckermit)
      local ck="kermit -Y -q -B -b $baud -i -P -e $peer_len -v $peer_win -l $run/COM2"
      if [ "$verb" = send ]; then echo "$ck -s ${files[*]}"; else echo "$ck -r"; fi
      ;;
  esac
}

# same FAMILY SENT GOT: whether GOT holds what SENT holds; XMODEM's up to the 0x1A fill.
same() {
  local family=$1 sent=$2 got=$3
  if [ "$family" = xmodem ]; then
    perl -e 'local $/; open(my $a, "<", $ARGV[0]) or exit 1; my $x = <$a> // "";
             my $y = ""; if (open(my $b, "<", $ARGV[1])) { $y = <$b> // "" } elsif (length $x) { exit 1 }
             s/\x1a+\z// for $x, $y; exit($x eq $y ? 0 : 1)' "$sent" "$got"
  else
    [ -f "$got" ] && cmp -s "$sent" "$got"
  fi
}

# The files a receiver got, by name whatever its case (Kermit may change it).
received_intact() {
  local dir=$1 k f
  if [ "$batch" = 0 ]; then
    same xmodem "$run/send/f1.bin" "$dir/got"
    return
  fi
  for ((k = 1; k <= nfiles; k++)); do
    f=$(find "$dir" -maxdepth 1 -iname "f$k.bin" | head -n 1)
    [ -n "$f" ] && same exact "$run/send/f$k.bin" "$f" || return 1
  done
}

# An error text: sioxfer's last line on stderr, more than a bare code.
has_message() {
  grep -E '^sioxfer: .+' "$1" | grep -vqE '^sioxfer: (error )?\(-?[0-9]+\)$'
}

# run_one SEED: one run in $work/run-SEED; its verdict in results/SEED:
# SEED|PAIR KEY|VERDICT|SECONDS|DESCRIPTION, VERDICT one of ok, failed, false-success, hang,
# no-message (several joined by + when more than one rule broke).
run_one() {
  local s=$1
  run=$work/run-$s
  mkdir -p "$run/send" "$run/a" "$run/b"
  cd "$run" || return
  export KORVANEX_SERIAL_DIR=$run
  eval "$(plan "$s")"
  if [ "$given_faults" != - ]; then
    faults=$given_faults kill_ms=-1
    desc="${desc%% files=*} files=$sizes given: $faults"
  fi
  IFS='|' read -r pair_name protocol sender receiver <<< "${pairs[$pair]}"
  batch=0
  [[ $protocol =~ ^(ymodem|zmodem|kermit) ]] && batch=1
  read -r -a size_list <<< "$sizes"
  nfiles=${#size_list[@]}
  local k
  for ((k = 1; k <= nfiles; k++)); do
    perl -e 'srand($ARGV[0]); my $n = $ARGV[1]; my $b = "";
             $b .= pack("N", int(rand(4294967296))) while length($b) < $n; print substr($b, 0, $n)' \
      "$((s * 4 + k))" "${size_list[k - 1]}" > "send/f$k.bin"
  done
  echo "seed $s: $desc" > plan
  echo "linesim --baud $baud $faults" >> plan

  # Side A is COM1, side B COM2. Our sender is always on A; a peer is always on B.
  # shellcheck disable=SC2086
  setsid "$linesim" --baud "$baud" --link-a COM1 --link-b COM2 $faults > /dev/null 2> line.log &
  local line=$!
  echo "$line" >> groups
  wait_until 30 eval '[ -L COM1 ] && [ -L COM2 ]' || echo "linesim made no links" >> notes

  local a_cmd b_cmd a_tty='' b_tty=''
  if [ "$sender" = ours ]; then
    a_cmd=$(side_command ours send 1 "$ours_len" "$ours_win")
    if [ "$receiver" = ours ]; then b_cmd=$(side_command ours receive 2 "$ours2_len" "$ours2_win")
    else b_cmd=$(side_command "$receiver" receive 2 0 0); fi
  else
    a_cmd=$(side_command ours receive 1 "$ours_len" "$ours_win")
    b_cmd=$(side_command "$sender" send 2 0 0)
  fi
  [[ $sender != ours && $sender != ckermit ]] && b_tty=$run/COM2
  [[ $receiver != ours && $receiver != ckermit ]] && b_tty=$run/COM2
  # The side that waits goes first: an X/Y/ZMODEM sender waits for its receiver, a Kermit
  # receiver for its sender.
  local waiter=a waiter_side=A
  if { [ "$protocol" = kermit ] && [ "$sender" = ours ]; } || { [ "$protocol" != kermit ] && [ "$sender" != ours ]; }; then
    waiter=b waiter_side=B
  fi
  local a_dir=$run/a b_dir=$run/b
  if [ "$sender" = ours ]; then a_dir=$run/send; else b_dir=$run/send; fi
  local t0=$SECONDS started
  started=$(date +%s%N)
  if [ "$waiter" = a ]; then
    echo "A: $a_cmd" >> plan
    start a "$a_dir" "$a_tty" "$a_cmd"
    wait_until 10 grep -q "side A opened" line.log
    echo "B: $b_cmd" >> plan
    start b "$b_dir" "$b_tty" "$b_cmd"
  else
    echo "B: $b_cmd" >> plan
    start b "$b_dir" "$b_tty" "$b_cmd"
    wait_until 10 grep -q "side $waiter_side opened" line.log
    echo "A: $a_cmd" >> plan
    start a "$a_dir" "$a_tty" "$a_cmd"
  fi
  # The peer (or our second side) killed mid-file.
  local killer=''
  if [ "$kill_ms" -ge 0 ]; then
    (
      sleep "$(awk -v m="$kill_ms" 'BEGIN { printf "%.3f", m / 1000 }')"
      if running "$b_pid"; then
        echo killed > killed
        kill -KILL -- "-$b_pid" 2>/dev/null
      fi
    ) &
    killer=$!
  fi

  # Ours end within the bound; a peer gets a few seconds more once they did.
  local ours=(a) end=$((t0 + bound)) rc_a='' rc_b='' hang=()
  [ "$receiver" = ours ] && [ "$sender" = ours ] && ours=(a b)
  local settle=''
  while :; do
    local all=1 x
    for x in "${ours[@]}"; do
      local pid_var=${x}_pid
      running "${!pid_var}" && all=0
    done
    if [ $all = 1 ] && [ -z "$settle" ]; then settle=$((SECONDS + 5)); fi
    if [ -n "$settle" ] && { ! running "$b_pid" || [ $SECONDS -ge $settle ]; }; then break; fi
    [ $SECONDS -ge $end ] && break
    sleep 0.1
  done
  for x in a b; do
    local pid_var=${x}_pid
    if running "${!pid_var}"; then
      [[ " ${ours[*]} " == *" $x "* ]] && hang+=("$x")
      kill -KILL -- "-${!pid_var}" 2>/dev/null
    fi
    wait "${!pid_var}" 2>/dev/null
    printf -v "rc_$x" %s $?
  done
  [ -n "$killer" ] && { kill "$killer" 2>/dev/null; wait "$killer" 2>/dev/null; }
  kill "$line" 2>/dev/null
  wait "$line" 2>/dev/null
  local took=$((SECONDS - t0))
  echo "exit: a=$rc_a b=$rc_b$([ ${#hang[@]} -gt 0 ] && echo " hang=${hang[*]}") $((($(date +%s%N) - started) / 1000000)) ms" >> plan

  # The rule, side by side.
  local verdicts=() dir_of_receiver
  dir_of_receiver=$run/b
  [ "$sender" != ours ] && dir_of_receiver=$run/a
  for x in "${ours[@]}"; do
    local rc_var=rc_$x
    local rc=${!rc_var}
    if [[ " ${hang[*]} " == *" $x "* ]]; then
      verdicts+=(hang)
    elif [ "$rc" -eq 0 ] && [ "$dir_of_receiver" = "$run/b" ] && [ -f killed ]; then
      # The receiver was killed: it may have acknowledged every file and died before its
      # writes reached the disk, so its folder cannot judge the sender's success.
      :
    elif [ "$rc" -eq 0 ]; then
      received_intact "$dir_of_receiver" || verdicts+=(false-success)
    elif [ "$x" = b ] && [ -f killed ]; then
      :  # the side the fault killed
    else
      verdicts+=(failed)
      has_message "$x.err" || verdicts+=(no-message)
    fi
  done
  local verdict
  verdict=$(printf '%s\n' "${verdicts[@]}" | grep -v '^failed$' | sort -u | paste -sd+)
  if [ -z "$verdict" ]; then
    verdict=ok
    [[ " ${verdicts[*]} " == *" failed "* ]] && verdict=failed
  fi
  echo "$s|$pair_name $sender>$receiver|$verdict|$took|$desc" > "$work/results/$s"
  printf 'seed %-6s %-14s %3s s  %s\n' "$s" "$verdict" "$took" "$desc"
  if [ -n "$keep" ] && { [ "$verdict" != ok ] && { [ "$verdict" != failed ] || [ "$keep_failed" = 1 ]; }; }; then
    mkdir -p "$keep"
    rm -rf "$keep/run-$s"
    # The files sent are made again from the seed.
    (cd "$work" && tar --exclude="run-$s/send" -cf - "run-$s" | tar -C "$keep" -xf -)
  fi
  cd "$work" && rm -rf "$run"
}

echo "campaign: ${#seed_list[@]} runs, seeds ${seeds:-${seed_list[0]}..${seed_list[-1]}}, $jobs at a time," \
  "files up to $max_kb KB, $baud baud, bound $bound s"
started=$SECONDS
active=0
for s in "${seed_list[@]}"; do
  if [ $active -ge "$jobs" ]; then
    wait -n
    active=$((active - 1))
  fi
  # The shell's own notes (a killed job) go with the run, not on the table.
  (run_one "$s") 2> "$work/shell-$s.log" &
  active=$((active + 1))
done
wait

perl -e '
my (%t, @bad);
for my $f (sort { $a <=> $b } map { m{/(\d+)$}; $1 } glob("$ARGV[0]/*")) {
  open(my $h, "<", "$ARGV[0]/$f") or next; my $l = <$h>; chomp $l;
  my ($seed, $pair, $verdict, $took, $desc) = split /\|/, $l, 5;
  for my $k ($pair, "all") {
    $t{$k}{runs}++;
    $t{$k}{$_}++ for split /\+/, $verdict;
    $t{$k}{secs} += $took;
  }
  push @bad, sprintf("  seed %-6s %-14s %3s s  %s", $seed, $verdict, $took, $desc) if $verdict !~ /^(ok|failed)$/;
}
my @cols = (["runs", "runs"], ["ok", "successes"], ["failed", "failures"], ["false-success", "false"],
            ["hang", "hangs"], ["no-message", "no msg"]);
printf "%-28s" . (" %9s" x @cols) . " %9s\n", "pair (sender>receiver)", (map { $_->[1] } @cols), "avg s";
for my $k ((sort grep { $_ ne "all" } keys %t), "all") {
  printf "%-28s" . (" %9d" x @cols) . " %9.1f\n", $k, (map { $t{$k}{$_->[0]} // 0 } @cols),
    $t{$k}{secs} / $t{$k}{runs};
}
print "runs that broke the rule:\n", map { "$_\n" } @bad if @bad;
exit(@bad ? 1 : 0);
' "$work/results"
status=$?
echo "campaign took $((SECONDS - started)) s"
exit $status
