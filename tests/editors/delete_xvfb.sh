#!/usr/bin/env bash
# One Delete in the points window, in a real X window: the question box takes the keys
# that answer it, their releases come once it is gone, and the window must not take them
# for a second Delete. Three points are added by Insert, Next and OK; one Delete answered
# Yes and one answered No leave two, and the window's mnemonics work after each box.
#   delete_xvfb.sh KORVANEX SRDTOOL
set -u
korvanex=$1
srdtool=$2
. "$(dirname "$0")/../support/xvfb.sh" "$@"
make_work delete

"$srdtool" new Alpha "$HOME" >/dev/null || fail "srdtool new"
site="$HOME/Alpha.srd"

# The type code of the point at an address: 0 when the point is not in use.
point_type() { od -An -tu1 -j $((5907 + 32 * ($1 - 1) + 21)) -N1 "$site" | tr -d ' '; }

# Answers the question box with a key, then fails when another one comes.
answer_once() {
  local q
  if q=$(wait_window "^Question$"); then keys "$q" "$1"; else fail "no question after Delete"; return; fi
  sleep 1.5
  [ -z "$(xdotool search --onlyvisible --name '^Question$' 2>/dev/null)" ] || {
    fail "a second question came after $1"
    keys "$(xdotool search --onlyvisible --name '^Question$' | head -1)" Escape
  }
}

"$korvanex" "/prj=$site" 2>/dev/null &
pid=$!
if w=$(wait_window "Korvanex \\["); then
  # Points 1 and 2 by Next, 3 by OK, which leaves point 3 selected.
  keys "$w" alt+c p Insert alt+n alt+n alt+o
  keys "$w" Delete
  answer_once Return
  keys "$w" Delete
  answer_once Escape
  # No focus given back by hand: the window's own mnemonics must work after the box.
  xdotool key --clearmodifiers alt+c
  sleep 0.5
  xdotool key --clearmodifiers alt+f e
  if q=$(wait_window "^Question$"); then keys "$q" Return; else fail "Alt+C did not close the points window"; fi
  sleep 1
  if q=$(wait_window "^Question$"); then keys "$q" Return; else fail "no save question"; fi
  wait_exit $pid || fail "the program did not end"
  for a in 1 2; do [ "$(point_type $a)" != 0 ] || fail "point $a is gone"; done
  [ "$(point_type 3)" = 0 ] || fail "point 3 is still there"
else
  fail "no main window with the site"
fi
kill $pid 2>/dev/null

[ $failures -eq 0 ] && echo "delete test passed"
exit $((failures > 0))
