#!/usr/bin/env bash
# The key monkey: the real program, built as it is (CTest runs it in the tree built with
# AddressSanitizer and UndefinedBehaviorSanitizer), under Xvfb and the openbox window
# manager, on a full site, driven for a bounded time by seeded random keys, key roll-overs,
# clicks, wheel notches and drags. It opens each child window in turn through the menus
# (points, groups, general, sounders, diagnosis, print site, labels, transfer, about; the
# security window belongs to panel types 3, 5 and 9, which the program never runs at),
# throws actions at it and at whatever box it raises, and saves now and then.
#   monkey_xvfb.sh KORVANEX SRDTOOL [OPTIONS]
#     --seed S         the seed that draws the actions (default: drawn, and printed)
#     --seconds N      how long the actions go on (default 60)
#     --minutes N      the same in minutes, for a long run by hand
#     --actions N      stop after N drawn actions: the same seed then replays a failure up
#                      to the action that showed it
#     --site KIND      loops or lines: the points on the two loops or on the four open
#                      lines (default: loops for an odd seed, lines for an even one)
#     --replay FILE    do the actions of a failure's log (the lines it printed, in a file)
#                      instead of drawing them; --seed and --site still name the site
# It fails on a crash, a sanitizer report, a hang (the program does not take a key within
# two minutes, however loaded the machine: the bound is not a pace), a saved site that
# `srdtool check` refuses (status 1: the site does not load; check messages alone are fine)
# and a last site that the program, started again on it with /prj=, does not open without
# a box. A failure prints the seed, the action log and the program's standard error; the
# log's numbered lines are drawn from the seed, the lines "-" are the monkey's own steps
# back to the main window (boxes answered, the child closed, the site opened again) and
# its probes, "=" its escapes of foreign dialogs: these depend on what the program showed.
# The actions are the same for a seed on every run; the program's timing may still differ.
# What the program writes stays in the scratch folder: HOME and XDG_* are there, file
# dialogs are escaped (Open gets the site's path typed in), prints go to a PDF file there
# (KORVANEX_PRINT_TO_PDF), the serial ports to an empty folder there (KORVANEX_SERIAL_DIR),
# help to a stub xdg-open. The scratch folder is under TMPDIR, or the build tree's tmp
# folder beside KORVANEX; KVX_KEEP_WORK=1 keeps it (logs, saved copies).
# Exit status: 0 passed, 1 failed, 2 a bad command line, 77 skipped (no Xvfb, xdotool,
# openbox or xprop). CTest runs it on a few fixed seeds in the sanitizer tree.
set -u
usage="usage: monkey_xvfb.sh KORVANEX SRDTOOL [--seed S] [--seconds N | --minutes N] [--actions N]
       [--site loops|lines] [--replay FILE]"
if [[ ${1-} == -h || ${1-} == --help ]]; then
  sed -n '2,/^set -u/{/^set -u/d;s/^# \{0,1\}//;p}' "$0"
  exit 0
fi
[ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
korvanex=$(realpath "$1") srdtool=$(realpath "$2")
shift 2
seed='' seconds=60 minutes='' max_actions=0 site_kind='' replay=''
while [ $# -gt 0 ]; do
  case $1 in
    --seed) seed=${2-} ;;
    --seconds) seconds=${2-} ;;
    --minutes) minutes=${2-} ;;
    --actions) max_actions=${2-} ;;
    --site) site_kind=${2-} ;;
    --replay) replay=$(realpath "${2-}") || exit 2 ;;
    *) echo "unknown option '$1'; $usage" >&2; exit 2 ;;
  esac
  shift 2 || { echo "$usage" >&2; exit 2; }
done
[ -n "$seed" ] || seed=$(($(od -An -N4 -tu4 /dev/urandom) % 1000000))
for n in "$seed" "$seconds" "$max_actions" ${minutes:+"$minutes"}; do
  [[ $n =~ ^[0-9]{1,9}$ ]] || { echo "not a number below 10^9: '$n'; $usage" >&2; exit 2; }
done
[ -z "$minutes" ] || seconds=$((minutes * 60))
[ -n "$site_kind" ] || site_kind=$([ $((seed % 2)) -eq 1 ] && echo loops || echo lines)
[[ $site_kind == loops || $site_kind == lines ]] || { echo "--site is loops or lines; $usage" >&2; exit 2; }
[ -z "$replay" ] || [ -r "$replay" ] || { echo "cannot read $replay" >&2; exit 2; }

# Under the window manager: focus and activation are the manager's, as a user has them.
export KVX_WINDOW_MANAGER=openbox
. "$(dirname "$0")/../support/xvfb.sh"
# Run by hand, the scratch folder is the build tree's (KORVANEX's folder/tmp) unless TMPDIR
# names one.
scratch_in_build "$(dirname "$korvanex")"
make_work monkey

site_flag=()
[ $site_kind = lines ] && site_flag=(--lines)
"$srdtool" full "${site_flag[@]}" Full "$HOME" || { echo "srdtool full failed"; exit 1; }
site=$HOME/Full.srd
mkdir -p "$work/ports" "$work/saved" "$work/bin"
export KORVANEX_SERIAL_DIR=$work/ports KORVANEX_PRINT_TO_PDF=$work/print.pdf
printf '#!/bin/sh\necho "$@" >>"%s/help-opened"\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH=$work/bin:$PATH
hang_bound=120

# The generator: xorshift32 on the seed, in the shell's own arithmetic, so that a seed
# draws the same actions on every machine. rnd N sets R to a number in [0, N).
# The seed is mixed first (two rounds of a 32-bit hash), so that neighbouring seeds start
# far apart.
rng=$(((seed + 0x9E3779B9) & 0xFFFFFFFF))
for _ in 1 2; do rng=$(((((rng >> 16) ^ rng) * 0x45D9F3B) & 0xFFFFFFFF)); done
rng=$(((rng >> 16) ^ rng))
[ $rng -ne 0 ] || rng=1
rnd() {
  rng=$((rng ^ ((rng << 13) & 0xFFFFFFFF)))
  rng=$((rng ^ (rng >> 17)))
  rng=$((rng ^ ((rng << 5) & 0xFFFFFFFF)))
  R=$((rng % $1))
}
# pick WORD...: sets P to one of the words.
pick() {
  rnd $#
  shift $R
  P=$1
}
letters=(a b c d e f g h i j k l m n o p q r s t u v w x y z)
letter() { rnd 26; P=${letters[$R]}; }

# --- The program ------------------------------------------------------------------------

pid='' w='' run=0 restarts=0 log='' ended_status=''
restart=1  # 0 once the monkey leaves on purpose: an ended program is then not started again

# start_program FILE: starts the program on the site and waits for its main window.
start_program() {
  run=$((run + 1))
  log=$work/korvanex-$run.log
  "$korvanex" "/prj=$1" 2>"$log" &
  pid=$! ended_status=''
  children+=("$pid")
  w=''
  local end=$((SECONDS + 60)) id
  while [ $SECONDS -lt $end ] && kill -0 "$pid" 2>/dev/null; do
    for id in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
      [[ $(xdotool getwindowname "$id" 2>/dev/null) == *"Korvanex ["* ]] && { w=$id; return 0; }
    done
    sleep 0.1
  done
  return 1
}

# The site the main window shows, from its title; empty without one.
shown_site() { xdotool getwindowname "$w" 2>/dev/null | sed -n 's/^ *Korvanex \[\(.*\)\]$/\1/p'; }

# A child window is open: the main window's least size then holds it (without one it is
# the menus' and tool bar's, about 200 x 130, or none).
child_open() {
  local s
  s=$(xprop -id "$w" WM_NORMAL_HINTS 2>/dev/null | sed -n 's/.*minimum size: \([0-9]*\) by \([0-9]*\).*/\1 \2/p')
  [ -n "$s" ] || return 1
  set -- $s
  [ "$1" -gt 230 ] || [ "$2" -gt 150 ]
}

# The program's shown windows other than the main one, tool tips and drag images, one
# "ID KIND" a line, the active one last. KIND is box for a window the manager holds (boxes
# and dialogs), popup for one it does not (menus, drop-down lists), which takes no
# activation.
other_windows() {
  local id kind active last=''
  active=$(xdotool getactivewindow 2>/dev/null)
  for id in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    [ "$id" = "$w" ] && continue
    case $(xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null) in *TOOLTIP* | *_DND* | *NOTIFICATION*) continue ;; esac
    kind=box
    xwininfo -id "$id" 2>/dev/null | grep -q "Override Redirect State: yes" && kind=popup
    if [ "$id" = "$active" ]; then last="$id $kind"; else echo "$id $kind"; fi
  done
  [ -z "$last" ] || echo "$last"
}

# Dialogs that could lead out of the scratch folder (file dialogs, the print dialog and what
# it opens) or make another site: escaped as soon as seen, after each action (Open, which
# comes while the site is closed, gets the site's path typed in).
foreign_title='^Print$|^Print To File|^Printer Properties|^Page Setup|database as$|^Open Sardel128 database$|^Enter .*file name|^New Sardel128 database$'

# --- Failure and its report ------------------------------------------------------------

actions=0 phases=0 saves_checked=0 opened='' not_opened=''
actionlog=$work/actions.log
{
  echo "# monkey seed $seed, $site_kind site"
} >"$actionlog"
note() { echo "# $*" >>"$actionlog"; }

report_failure() {
  echo "FAIL: monkey seed $seed ($site_kind site): $* (after $actions drawn actions)" >&2
  echo "Replay: $0 $korvanex $srdtool --seed $seed --site $site_kind --actions $actions"
  echo "   (or put the log below in a file and give it with --replay FILE)"
  echo "--- action log (numbered: drawn from the seed; '-': the monkey's steps back to the main window and"
  echo "    its probes; '=': foreign dialogs escaped)"
  cat "$actionlog"
  if [ -n "$log" ] && [ -s "$log" ]; then
    echo "--- the program's standard error (run $run), first 150 lines"
    head -150 "$log"
  fi
  exit 1
}

# check_ended: fails the run when the ended program's status is not 0 or its log holds a
# sanitizer report.
check_ended() {
  if [ -z "$ended_status" ]; then
    ended_status=0
    wait "$pid" 2>/dev/null || ended_status=$?
  fi
  local told=''
  reported "$log" >/dev/null && told=' and a sanitizer report'
  [ "$ended_status" -eq 0 ] && [ -z "$told" ] ||
    report_failure "the program ended with status $ended_status$told"
}

# After each action: a program that ended on a crash fails the run; one that ended through
# its own Exit (status 0, nothing reported) starts again on its site.
alive() {
  kill -0 "$pid" 2>/dev/null && return 0
  check_ended
  [ $restart -eq 1 ] || return 1
  restarts=$((restarts + 1))
  note "the program left by its Exit (status 0): started again on $site"
  start_program "$site" || report_failure "the program started again on $site shows no main window"
  return 1
}

# A report in the log of a program that goes on (none expected: every report aborts).
check_log() { ! reported "$log" >/dev/null || report_failure "a sanitizer report"; }

# The program's windows' last key or click times, as the program itself writes them.
user_times() {
  local id
  for id in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    echo "$id $(xprop -id "$id" _NET_WM_USER_TIME 2>/dev/null)"
  done
}

# probe: a Shift key to the program's active window (activated first when the manager left
# none of the program's active); the program must take it, which it tells by writing the
# key's time on its window, within the hang bound. The key goes again every 5 s, to a
# window activated afresh, so that a focus lost on the way is no hang. A program that
# ended meanwhile is left to alive.
probe() {
  local before end again=0
  before=$(user_times)
  end=$((SECONDS + hang_bound))
  while :; do
    if [ $SECONDS -ge $again ]; then
      grep -qx "$(xdotool getactivewindow 2>/dev/null)" <<<"$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null)" ||
        activate dialog
      xdotool key shift
      again=$((SECONDS + 5))
    fi
    [ "$(user_times)" = "$before" ] || return 0
    kill -0 "$pid" 2>/dev/null || return 0
    [ $SECONDS -lt $end ] || report_failure "the program took no key for $hang_bound s (hung)"
    sleep 0.05
  done
}

# activate dialog|main: makes the program's topmost box or dialog (main: the main window)
# the active window, as a user's click on it would; gives it the keyboard outright if the
# manager does not activate it.
activate() {
  local target=$w line
  if [ "$1" = dialog ]; then
    line=$(other_windows | grep ' box$' | tail -1)
    [ -n "$line" ] && target=${line%% *}
  fi
  timeout 10 xdotool windowactivate --sync "$target" >/dev/null 2>&1 ||
    xdotool windowfocus "$target" >/dev/null 2>&1 || true
}

# --- Actions ----------------------------------------------------------------------------

# at PX PY: the pointer at that point of the main window, in thousandths of its size.
at() {
  local WIDTH=800 HEIGHT=600
  eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null | grep -E '^(WIDTH|HEIGHT)=')"
  xdotool mousemove --window "$w" $(($1 * WIDTH / 1000)) $(($2 * HEIGHT / 1000))
}
ms() { printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)); }

declare -A menu_keys=([general]="alt+c g" [points]="alt+c p" [sounders]="alt+c l" [groups]="alt+c r"
  [diagnosis]="alt+t o" [printsite]="alt+f p" [labels]="alt+f l" [transfer]="alt+t p" [about]="alt+h a")

# do_action VERB ARG... [+GAP]: one action, then GAP ms.
do_action() {
  local gap=0
  if [[ ${!#} == +* ]]; then
    gap=${!#}
    gap=${gap#+}
    set -- "${@:1:$(($# - 1))}"
  fi
  case $1 in
    key) shift; xdotool key "$@" ;;
    # seq D A B: A, then B D ms later.
    seq) xdotool key --delay "$2" "$3" "$4" ;;
    # roll D1 D2 A B: A held, B pressed D1 ms later, A let go D2 ms after that, then B.
    roll) xdotool keydown "$4" sleep "$(ms "$2")" keydown "$5" sleep "$(ms "$3")" keyup "$4" keyup "$5" ;;
    type) xdotool type --delay 15 "$2" ;;
    # click BUTTON COUNT PX PY
    click) at "$4" "$5" && xdotool click --repeat "$3" --delay 60 "$2" ;;
    # drag PX1 PY1 PX2 PY2: pressed, moved in five steps, let go.
    drag)
      at "$2" "$3" && xdotool mousedown 1
      local i
      for i in 1 2 3 4 5; do
        at $(($2 + ($4 - $2) * i / 5)) $(($3 + ($5 - $3) * i / 5))
        sleep 0.03
      done
      xdotool mouseup 1
      ;;
    pause) sleep "$(ms "$2")" ;;
    open) activate main; xdotool key ${menu_keys[$2]} ;;
    typesite) xdotool type --delay 15 "$site" ;;
    activate) activate "$2" ;;
    probe) probe ;;
    *) note "unknown action '$*'" ;;
  esac
  [ "$gap" -eq 0 ] || sleep "$(ms "$gap")"
}

# act NUMBER|- VERB ARG...: logs the action, does it, and sees the program live on.
act() {
  local n=$1
  shift
  printf '%5s %s\n' "$n" "$*" >>"$actionlog"
  do_action "$@"
  alive || true
}

# The child windows in turn; the editors come twice a round.
cycle=(points groups general sounders points groups diagnosis printsite labels transfer about)
declare -A mnemonics=([general]="o c" [points]="c c e o n" [sounders]="o c" [groups]="c c e o"
  [diagnosis]="o p" [printsite]="p c" [labels]="h b p c" [transfer]="d u l" [about]="o")
keys1=(Delete Delete Insert KP_Add KP_Subtract Tab Tab Escape Return Return Up Down Down Left Right
  Prior Next Home End space digit letter letter)
# Keys pressed while a mnemonic's Alt is held: never Escape, Tab or Space, which Alt gives to
# the window manager.
keys2=(Insert Return KP_Add KP_Subtract Up Down Prior Next Delete digit letter)
key_word() {
  case $P in
    digit) rnd 10; P=$R ;;
    letter) letter ;;
  esac
}

# draw_action WINDOW: sets A to an action drawn for the window's phase.
draw_action() {
  local m=${mnemonics[$1]} a b
  rnd 100
  if [ $R -lt 20 ]; then
    pick "${keys1[@]}"; key_word; A="key $P"
  elif [ $R -lt 33 ]; then
    rnd 5
    if [ $R -lt 3 ]; then pick $m; else letter; fi
    A="key alt+$P"
  elif [ $R -lt 50 ]; then
    # Two keys together: mostly a button's mnemonic with Delete, as a hand rolls them.
    rnd 4
    if [ $R -lt 3 ]; then pick $m; a=alt+$P; else pick "${keys1[@]}"; key_word; a=$P; [ "$a" = Escape ] && a=Delete; fi
    rnd 3
    if [ $R -lt 2 ]; then b=Delete; else pick "${keys2[@]}"; key_word; b=$P; fi
    rnd 2
    if [ $R -eq 0 ]; then rnd 41; A="seq $R $a $b"; else rnd 41; local d1=$R; rnd 41; A="roll $d1 $R $a $b"; fi
  elif [ $R -lt 56 ]; then
    rnd 6
    local n=$((R + 1)) text='' i
    for ((i = 0; i < n; i++)); do rnd 3; if [ $R -eq 0 ]; then rnd 10; text+=$R; else letter; text+=$P; fi; done
    A="type $text"
  elif [ $R -lt 70 ]; then
    rnd 100
    if [ $R -lt 70 ]; then a="1 1"; elif [ $R -lt 85 ]; then a="1 2"; else a="3 1"; fi
    rnd 1000; b=$R; rnd 1000
    A="click $a $b $R"
  elif [ $R -lt 77 ]; then
    rnd 2; a=$((4 + R)); rnd 3; local n=$((R + 1)); rnd 1000; b=$R; rnd 1000
    A="click $a $n $b $R"
  elif [ $R -lt 82 ]; then
    rnd 1000; a=$R; rnd 1000; b=$R; rnd 1000; local c=$R; rnd 1000
    A="drag $a $b $c $R"
  elif [ $R -lt 88 ]; then
    pick shift+Tab shift+Down shift+Up shift+End ctrl+Tab ctrl+shift+Tab ctrl+a shift+Prior
    A="key $P"
  elif [ $R -lt 95 ]; then
    rnd 400; A="pause $((R + 100))"
  else
    A="key ctrl+s"
  fi
  pick 0 0 10 20 40 80
  [ "$P" -eq 0 ] || A+=" +$P"
}

# --- Back to the main window, saves checked ----------------------------------------------

# escape_foreign: a foreign dialog shown is escaped (Open: the site's path typed in);
# false when none is shown. Its steps are logged "=": a replay decides them afresh.
escape_foreign() {
  local id
  id=$(xdotool search --all --onlyvisible --pid "$pid" --name "$foreign_title" 2>/dev/null | tail -1)
  [ -n "$id" ] || return 1
  act = activate dialog
  if [[ $(xdotool getwindowname "$id" 2>/dev/null) == "Open Sardel128 database" ]]; then
    act = typesite
    act = key Return
  else
    act = key Escape
  fi
  act = probe
}

# home: the monkey's own steps (logged "-") to the main window alone with the site open:
# boxes answered (Escape, then Return), foreign dialogs escaped, menus closed, the child
# closed, the site opened again through File > Open. It gives up after 30 steps and lets
# the next window's actions go where they go.
home() {
  local step line kind
  for ((step = 0; step < 30; step++)); do
    line=$(other_windows | tail -1)
    if [ -n "$line" ]; then
      kind=${line#* }
      escape_foreign && continue
      if [ "$kind" = box ]; then
        act - activate dialog
        if [ $((step % 2)) -eq 0 ]; then act - key Escape; else act - key Return; fi
      else
        act - key Escape
      fi
      act - probe
      continue
    fi
    if child_open; then
      act - key ctrl+F4
      act - probe
      continue
    fi
    if [ -z "$(shown_site)" ]; then
      act - activate main
      act - key alt+f o
      act - probe
      continue
    fi
    return 0
  done
  note "could not get back to the main window alone"
}

# The site the main window shows is the one a restart opens and the saves write; each
# new content of it is checked: srdtool must load it (status 1: it does not).
declare -A checked
check_saved() {
  local shown sum out status
  shown=$(shown_site)
  [ -n "$shown" ] && site=$shown
  [ -f "$site" ] || return 0
  sum=$(cksum <"$site")
  [ -n "${checked[$site]:-}" ] && [ "${checked[$site]}" = "$sum" ] && return 0
  checked[$site]=$sum
  saves_checked=$((saves_checked + 1))
  cp "$site" "$work/saved/$saves_checked.srd"
  status=0
  out=$("$srdtool" check "$work/saved/$saves_checked.srd" 2>&1) || status=$?
  [ $status -eq 0 ] || report_failure "srdtool check refuses the saved site (status $status): $out"
}

# --- The run ------------------------------------------------------------------------------

start_program "$site" || report_failure "no main window showing the full site within 60 s"
check_saved

drawn_action() {
  actions=$((actions + 1))
  act "$actions" "$@"
  [ $((actions % 6)) -ne 0 ] || act - probe
  escape_foreign || true
}

deadline=$((SECONDS + seconds))
if [ -n "$replay" ]; then
  while IFS= read -r line; do
    [[ $line =~ ^[[:space:]]*# || -z ${line// /} ]] && continue
    read -r n verb rest <<<"$line"
    [ "$n" != = ] || continue
    [[ $n =~ ^[0-9]+$ ]] && actions=$n
    # shellcheck disable=SC2086
    act "$n" $verb $rest
    escape_foreign || true
  done <"$replay"
else
  rnd ${#cycle[@]}
  first=$R
  while [ $SECONDS -lt $deadline ] && { [ "$max_actions" -eq 0 ] || [ $actions -lt "$max_actions" ]; }; do
    window=${cycle[$(((first + phases) % ${#cycle[@]}))]}
    phases=$((phases + 1))
    rnd 3
    save=$R
    rnd 2
    save_keys=$([ $R -eq 0 ] && echo ctrl+s || echo "alt+f s")
    rnd 20
    length=$((8 + R))
    home
    check_log
    check_saved
    if [ $save -eq 0 ]; then
      act - key $save_keys
      act - probe
      check_saved
    fi
    note "phase $phases: $window, $length actions"
    act - open "$window"
    act - probe
    if child_open; then opened+=" $window"; else not_opened+=" $window"; fi
    for ((k = 0; k < length; k++)); do
      [ $SECONDS -lt $deadline ] || break
      [ "$max_actions" -eq 0 ] || [ $actions -lt "$max_actions" ] || break
      draw_action "$window"
      # shellcheck disable=SC2086
      drawn_action $A
    done
  done
fi

# The end: back to the main window, a last save checked, and out through File > Exit,
# answering Yes (boxes), closing menus and the child window on the way; then the site
# opens again, with no box.
home
check_log
act - key ctrl+s
act - probe
check_saved
note "leaving"
restart=0
end=$((SECONDS + hang_bound))
while kill -0 "$pid" 2>/dev/null; do
  [ $SECONDS -lt $end ] || report_failure "the program could not be left through File > Exit in $hang_bound s"
  case $(other_windows | tail -1) in
    *box) act - activate dialog; act - key Return ;;
    *popup) act - key Escape ;;
    *) if child_open; then act - activate main; act - key ctrl+F4; else act - activate main; act - key alt+f e; fi ;;
  esac
  act - probe
done
check_ended
check_saved

start_program "$site" || report_failure "the program does not open the last saved site $site"
[ "$(shown_site)" = "$site" ] || report_failure "the program started on $site shows '$(xdotool getwindowname "$w")'"
act - probe
sleep 1
if line=$(other_windows | grep ' box$' | tail -1) && [ -n "$line" ]; then
  report_failure "a box came with the last saved site: '$(xdotool getwindowname "${line%% *}")'"
fi
act - key alt+f e
act - probe
act - activate dialog
act - key Return
wait_exit "$pid" 1200 || report_failure "the program started on the last site did not leave"
check_ended

echo "monkey seed $seed ($site_kind site): $actions actions in $phases windows, $saves_checked saved sites checked," \
  "$restarts restarts; opened:$opened${not_opened:+; did not open:$not_opened}"
exit 0
