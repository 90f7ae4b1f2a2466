#!/usr/bin/env bash
# One Delete in the points window, in a real X window: the question box takes the keys
# that answer it, their releases come once it is gone, and the window must not take them
# for a second Delete. Three points are added by Insert, Next and OK; one Delete answered
# Yes and one answered No, each followed by a point added from the keyboard, leave points
# 1 to 4, and the window's mnemonics work after each box.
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

"$korvanex" "/prj=$site" 2>/dev/null &
pid=$!
if w=$(wait_window "Korvanex \\["); then
  # Points 1 and 2 by Next, 3 by OK, which leaves point 3 selected.
  keys "$w" alt+c p Insert alt+n alt+n alt+o
  keys "$w" Delete
  answer Return "no question after Delete"
  # The keys of a point added next reach the window only after the answer's own keys, so a
  # second question, if the answer brought one, would take them and the point would be
  # missing in the saved site, however late the question showed.
  keys "$w" Insert alt+o
  keys "$w" Delete
  answer Escape "no question after the second Delete"
  # No focus given back by hand: the window's own mnemonics must work after the box.
  keys "$w" Insert alt+o alt+c alt+f e
  answer Return "Alt+C did not close the points window"
  answer Return "no save question"
  wait_exit $pid || fail "the program did not end"
  for a in 1 2 3 4; do [ "$(point_type $a)" != 0 ] || fail "point $a is missing"; done
else
  fail "no main window with the site"
fi
kill $pid 2>/dev/null

[ $failures -eq 0 ] && echo "delete test passed"
exit $((failures > 0))
