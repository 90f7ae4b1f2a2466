# Shared by the scripts that drive the real program in a real X window; source it after
# `set -u`, with the script's arguments: `. xvfb.sh "$@"`. It starts an X server of the
# script's own (exit 77, skipped, without Xvfb or xdotool), and gives the helpers below and
# those of scripts.sh: the script then calls make_work before it starts anything.
# KVX_WINDOW_MANAGER=openbox runs the script under that window manager, started on the
# script's display by make_work (skipped without openbox or xprop); `under_wm` tells.

command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "Xvfb or xdotool missing"; exit 77; }
kvx_wm=${KVX_WINDOW_MANAGER:-}
case $kvx_wm in
  "") ;;
  openbox)
    command -v openbox >/dev/null && command -v xprop >/dev/null || { echo "openbox or xprop missing"; exit 77; }
    ;;
  *)
    echo "unknown window manager '$kvx_wm'"
    exit 1
    ;;
esac
under_wm() { [ -n "$kvx_wm" ]; }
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

# The window manager reads its settings from the system's defaults and keeps whatever it
# writes in $work/wm: the user's own are never touched. Nothing of the script's starts
# before the manager has the screen, which it tells on the root window.
start_wm() {
  local home=$work/wm
  mkdir -p "$home" || return 1
  (
    export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache XDG_DATA_HOME=$home/.local/share \
      XDG_STATE_HOME=$home/.local/state XDG_CONFIG_DIRS=/etc/xdg
    cd "$home" && exec openbox --sm-disable >"$home/log" 2>&1
  ) &
  children+=("$!")
  wait_until 60 wm_running || { echo "$kvx_wm did not start: $(cat "$home/log")"; return 1; }
}
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
under_wm && after_make_work+=(start_wm)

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
    box_active "$q" "the question"
    keys "$q" "$1"
    box_gone "$q" "the question answered with $1"
  else
    fail "$2"
  fi
}

# box_active BOX WHAT: under a window manager, waits until the box (WHAT, for the message)
# is active by itself, as a box that opens must be to take the user's keys.
box_active() {
  if under_wm && ! wait_until 10 is_active "$1"; then
    fail "$2 opened without the keys"
    return 1
  fi
}
is_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }

# box_gone BOX WHAT: waits until the box (WHAT, for the message) is gone; under a window
# manager, also until a window of the program is active again by itself, as the user finds
# it: keys typed next reach the program without a click.
box_gone() {
  wait_gone "$1" || { fail "$2 stayed"; return 1; }
  if under_wm && ! wait_until 10 keys_come_back; then
    fail "no window of the program active after $2"
    return 1
  fi
}

# Under a window manager: true when a shown window of the program is active, or when none is
# shown any longer (the program is ending).
keys_come_back() {
  local a shown
  shown=$(xdotool search --onlyvisible --name . 2>/dev/null)
  [ -z "$shown" ] && return 0
  a=$(xdotool getactivewindow 2>/dev/null) && grep -qx "$a" <<<"$shown"
}

# The actions the window manager offers on the window $1, one a line without their prefix:
# MOVE, RESIZE, MINIMIZE, MAXIMIZE_HORZ, CLOSE...
allowed_actions() {
  xprop -id "$1" _NET_WM_ALLOWED_ACTIONS 2>/dev/null | sed -n 's/^[^=]*= //p' | tr -d ' ' | tr , '\n' |
    sed 's/^_NET_WM_ACTION_//'
}

# Makes the window $1 the one that takes the keys. Under a window manager the manager
# activates it on request (it may refuse a client's own focus); a window already active is
# left alone, so keys go where the program put its focus.
give_keys_to() {
  if under_wm; then
    is_active "$1" || timeout 10 xdotool windowactivate --sync "$1" 2>/dev/null ||
      echo "the window manager did not activate window $1" >&2
  else
    xdotool windowfocus --sync "$1" 2>/dev/null
  fi
}

# Sends keys to a window.
keys() {
  local w=$1
  shift
  give_keys_to "$w"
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
