#!/usr/bin/env bash
# The real program as a user meets it on a desktop, with a window manager or without: the
# main window cannot be made smaller than an open child, a box or dialog the user
# minimises comes straight back, and the keys reach the program once a box is gone.
#   window_manager_xvfb.sh KORVANEX SRDTOOL
set -u
korvanex=$(realpath "$1")
srdtool=$(realpath "$2")
. "$(dirname "$0")/../support/xvfb.sh" "$@"
make_work wm

# The least size the window asks of the window manager, "W H".
least_size() { xprop -id "$1" WM_NORMAL_HINTS 2>/dev/null | sed -n 's/.*minimum size: \([0-9]*\) by \([0-9]*\).*/\1 \2/p'; }
least_width_over() { local s; s=$(least_size "$1"); [ -n "$s" ] && [ "${s% *}" -gt "$2" ]; }
least_width_under() { local s; s=$(least_size "$1"); [ -z "$s" ] || [ "${s% *}" -lt "$2" ]; }
size_of() { xdotool getwindowgeometry "$1" | sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p'; }
shown() { xwininfo -id "$1" 2>/dev/null | grep -q "Map State: IsViewable"; }
normal() { xprop -id "$1" WM_STATE 2>/dev/null | grep -q "window state: Normal"; }

# check_dialog ID WHAT: a dialog that offers no maximise and asks for no minimise; minimised
# by the window manager, it comes straight back.
check_dialog() {
  local d=$1 what=$2 motif
  box_active "$d" "$what"
  xprop -id "$d" _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_DIALOG || fail "$what: not a dialog"
  allowed_actions "$d" | grep -qx "MAXIMIZE_HORZ\|MAXIMIZE_VERT\|RESIZE" && fail "$what: offers to maximise or resize"
  # The program allows no minimising (8) in the Motif hints' functions. Openbox offers it on
  # every window whatever the hints: the box then comes straight back.
  motif=$(xprop -id "$d" _MOTIF_WM_HINTS | sed -n 's/.*= *//p' | tr -d ' ')
  if [ $(($(cut -d, -f1 <<<"$motif") & 1)) -eq 0 ] || [ $(($(cut -d, -f2 <<<"$motif") & 8)) -ne 0 ]; then
    fail "$what: its hints allow minimising ($motif)"
  fi
  xdotool windowminimize "$d"
  sleep 0.5
  wait_until 60 eval 'normal "$d" && shown "$d"' || fail "$what: minimised, it stayed hidden"
  box_active "$d" "$what, back from minimised,"
}

"$srdtool" new Alpha "$HOME" >/dev/null || fail "srdtool new"
"$korvanex" "/prj=$HOME/Alpha.srd" 2>"$HOME/korvanex.log" &
pid=$!
w=$(wait_window "Korvanex \\[") || { fail "no main window"; kill $pid; exit 1; }

# 1. With the groups window open, the main window's least size holds it (768 x 481 inside).
keys "$w" alt+c r
wait_until 60 least_width_over "$w" 768 || fail "the least size does not hold the groups window: $(least_size "$w")"
if under_wm; then
  # A sizeable main window, which the window manager lets the user minimise and maximise.
  for action in MINIMIZE MAXIMIZE_HORZ RESIZE; do
    allowed_actions "$w" | grep -qx $action || fail "the main window does not offer $action"
  done
  xdotool windowsize "$w" 500 350
  sleep 1
  read -r width height < <(size_of "$w")
  read -r lw lh < <(least_size "$w")
  [ "$width" -ge "$lw" ] && [ "$height" -ge "$lh" ] || fail "shrunk to ${width}x$height below ${lw}x$lh"

  # 2. Leaving with a child open: the box says why; minimised, it comes back.
  xdotool key --clearmodifiers alt+F4
  if b=$(wait_window "^Warning$"); then
    check_dialog "$b" "the warning box"
    xdotool key Return
    box_gone "$b" "the warning"
  else
    fail "no warning when leaving with a child open"
  fi
fi

# 3. The keys reach the program once a box is gone, without the user clicking anywhere:
# Ctrl+F4 closes the groups window.
xdotool key --clearmodifiers ctrl+F4
wait_until 60 least_width_under "$w" 700 || fail "Ctrl+F4 did not reach the groups window"

# 4. The question of File > Close: minimised, it comes back; No keeps the site, and the
# keys reach the program again.
xdotool key --clearmodifiers alt+f c
if q=$(wait_window "^Question$"); then
  under_wm && check_dialog "$q" "the question box"
  xdotool key Escape
  box_gone "$q" "the question"
else
  fail "no question for File > Close"
fi
xdotool key --clearmodifiers alt+c r
wait_until 60 least_width_over "$w" 768 || fail "the keys did not reach the program after the question"
xdotool key --clearmodifiers ctrl+F4
wait_until 60 least_width_under "$w" 700 || fail "Ctrl+F4 did not close the groups window"

# 5. The New dialog, with the site closed: minimised, it comes back and takes the name.
xdotool key --clearmodifiers alt+f c
answer Return "no question for File > Close"
xdotool key --clearmodifiers alt+f n
if n=$(wait_window "^New Sardel128 database$"); then
  under_wm && check_dialog "$n" "the New dialog"
  xdotool type Beta
  xdotool key Return
  box_gone "$n" "the New dialog"
  wait_until 60 test -f "$HOME/Beta.srd" || fail "no new site Beta"
else
  fail "no New dialog"
fi

keys "$w" alt+f e
answer Return "no question when leaving"
wait_exit $pid || fail "the program did not end"

[ $failures -eq 0 ] && echo "window manager test passed"
exit $((failures > 0))
