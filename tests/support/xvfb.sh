# Shared by the scripts that drive the real program in a real X window; source it after
# `set -u`, with the script's arguments: `. xvfb.sh "$@"`. It starts an X server of the
# script's own (exit 77, skipped, without Xvfb or xdotool), and gives the helpers below and
# those of scripts.sh: the script then calls make_work before it starts anything.

command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "Xvfb or xdotool missing"; exit 77; }
unset QT_QPA_PLATFORM
# No session bus: Qt would ask it (or have libdbus launch one on the virtual display) for
# desktop settings and accessibility, which can stall the start past the waits below and
# leaks in libdbus, which the sanitizer build reports when the program ends.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus

. "$(dirname "${BASH_SOURCE[0]}")/scripts.sh"

# The server takes a free display itself and names it once it accepts clients, so scripts
# started side by side (the test trees run at once) never race for a display number, as
# xvfb-run -a does. It ends with the script. It never resets: by default it starts afresh
# whenever its last client leaves, and a client that connects meanwhile (the program
# starting as an xdotool search ends) is refused, which a Qt program answers by aborting.
coproc KVX_XVFB { exec Xvfb -displayfd 1 -noreset -screen 0 1024x768x24 -nolisten tcp 2>/dev/null; }
children+=("$KVX_XVFB_PID")
trap cleanup EXIT
read -r -t 60 -u "${KVX_XVFB[0]}" kvx_display || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$kvx_display"
unset XAUTHORITY

# The id of the first window whose name matches, waiting up to 60 s: a loaded machine may
# take that long to start the program; a correct run takes a small part of it.
wait_window() {
  local w
  for _ in $(seq 600); do
    w=$(xdotool search --name "$1" 2>/dev/null | head -1)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}

# Waits up to 60 s until the window $1 is no longer shown.
wait_gone() {
  for _ in $(seq 600); do
    xdotool search --onlyvisible --name . 2>/dev/null | grep -qx "$1" || return 0
    sleep 0.1
  done
  return 1
}

# answer KEY WHAT: answers the question box with the key and waits until it is gone; fails
# with WHAT when no box comes.
answer() {
  local q
  if q=$(wait_window "^Question$"); then
    keys "$q" "$1"
    wait_gone "$q" || fail "the question stayed after $1"
  else
    fail "$2"
  fi
}

# Sends keys to a window.
keys() {
  local w=$1
  shift
  xdotool windowfocus --sync "$w" 2>/dev/null
  for k in "$@"; do
    xdotool key --clearmodifiers "$k"
    sleep 0.3
  done
}

# Waits up to $2 tenths of a second (default 600) for process $1 to end; kills it and
# fails when it does not.
wait_exit() {
  for _ in $(seq "${2:-600}"); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  kill "$1" 2>/dev/null
  return 1
}

# For the drag scripts, whose demo rewrites the file $state with "seq N" on its first line
# after each drag: waits up to 60 s for the state after drag number $1 (or a later one).
wait_seq() {
  local n
  for _ in $(seq 600); do
    n=$( [ -f "$state" ] && head -1 "$state" | awk '$1 == "seq" { print $2 }')
    [ -n "$n" ] && [ "$n" -ge "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# Press at the first "X Y", move through the next ones in steps (the first step is past
# the drag distance), release at the last.
drag() {
  local x=$1 y=$2 i
  shift 2
  xdotool mousemove "$x" "$y"
  sleep 0.3
  xdotool mousedown 1
  sleep 0.3
  while [ $# -ge 2 ]; do
    for i in 1 2 3 4 5 6 7 8 9 10; do
      xdotool mousemove $((x + ($1 - x) * i / 10)) $((y + ($2 - y) * i / 10))
      sleep 0.15
    done
    x=$1 y=$2
    shift 2
  done
  sleep 0.5
  xdotool mouseup 1
  sleep 0.5
}
