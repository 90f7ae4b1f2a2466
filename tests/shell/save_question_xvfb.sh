#!/usr/bin/env bash
# "Do you want to save last modifications ?" closed without its buttons, in a real X window:
# Escape, and under a window manager its close (Alt+F4, the manager's Close, as its close
# button sends it), stop File > Close and Exit, and the manager's close of the main window;
# the site stays open with its edit, and Save then writes it.
#   save_question_xvfb.sh KORVANEX SRDTOOL
set -u
korvanex=$1
srdtool=$2
. "$(dirname "$0")/../support/xvfb.sh" "$@"
make_work save-question

"$srdtool" new Alpha "$HOME" >/dev/null || fail "srdtool new"
site="$HOME/Alpha.srd"

# The type code of the point at an address: 0 when the point is not in use.
point_type() { od -An -tu1 -j $((5907 + 32 * ($1 - 1) + 21)) -N1 "$site" | tr -d ' '; }
site_open() { xdotool search --name "Korvanex \\[" >/dev/null 2>&1; }

# close_road WHAT KEYS... CLOSE_KEY: the keys that close the site or the program, Yes to
# the first question, then CLOSE_KEY on the save question; the program and its site stay.
close_road() {
  local what=$1 close_key=${*: -1} q
  shift
  keys "$w" "${@:1:$#-1}"
  answer Return "$what: no question whether to close"
  if q=$(wait_window "^Question$"); then
    box_active "$q" "$what: the save question"
    xdotool key --clearmodifiers "$close_key"
    box_gone "$q" "$what: the save question closed by $close_key"
  else
    fail "$what: no save question"
  fi
  sleep 0.5
  kill -0 $pid 2>/dev/null || { fail "$what, $close_key: the program ended"; return 1; }
  site_open || fail "$what, $close_key: the site was closed"
  [ "$(point_type 1)" = 0 ] || fail "$what, $close_key: the edit was saved"
}

"$korvanex" "/prj=$site" 2>"$work/stderr" &
pid=$!
if w=$(wait_window "Korvanex \\["); then
  # The edit: point 1 added in the points window, which then closes.
  keys "$w" alt+c p Insert alt+o alt+c
  close_road "File > Close" alt+f c Escape
  close_road "Exit" alt+f e Escape
  if under_wm; then
    close_road "File > Close" alt+f c alt+F4
    close_road "the manager's close of the main window" alt+F4 alt+F4
  fi
  keys "$w" ctrl+s
  wait_until 60 eval '[ "$(point_type 1)" != 0 ]' || fail "Save did not write the edit"
  keys "$w" alt+f e
  answer Return "no question when leaving"
  wait_exit $pid || fail "the program did not end after the save"
else
  fail "no main window with the site"
fi
reported "$work/stderr" && fail "sanitizer report"
kill $pid 2>/dev/null

[ $failures -eq 0 ] && echo "save question test passed"
exit $((failures > 0))
