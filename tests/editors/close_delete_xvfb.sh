#!/usr/bin/env bash
# Close (Alt+C) and Delete pressed together in the windows that ask before they delete: the
# points window, in each of its views, and the groups window, each 20 times, as a key
# roll-over of real presses and releases 0 to 40 ms apart, in every order. The program must
# live through all of them with no sanitizer report; a question that came (Delete released
# before Alt+C) is answered Escape, so the site saved at the end is the site loaded.
#   close_delete_xvfb.sh KORVANEX SRDTOOL
set -u
korvanex=$1
srdtool=$2
. "$(dirname "$0")/../support/xvfb.sh" "$@"
make_work close-delete

"$srdtool" full Full "$HOME" >/dev/null || fail "srdtool full"
site="$HOME/Full.srd"
cp "$site" "$work/loaded.srd"

# roll ORDER MS: the two keys, the second one MS milliseconds after the first, in one
# xdotool run so that nothing but the pause stands between them.
roll() {
  local pause
  pause=$(printf '0.%03d' "$2")
  case $1 in
    0) xdotool keydown alt keydown c sleep "$pause" keydown Delete keyup c keyup alt keyup Delete ;;
    1) xdotool keydown Delete sleep "$pause" keydown alt keydown c keyup Delete keyup c keyup alt ;;
    2) xdotool keydown alt keydown c keydown Delete sleep "$pause" keyup Delete keyup c keyup alt ;;
    3) xdotool keydown Delete keyup Delete sleep "$pause" keydown alt keydown c keyup c keyup alt ;;
  esac
}
# The sanitizers' reports, or an end by a signal, fail the run at once.
alive() {
  kill -0 "$pid" 2>/dev/null && ! reported "$work/stderr" >/dev/null
}

"$korvanex" "/prj=$site" 2>"$work/stderr" &
pid=$!
w=$(wait_window "Korvanex \\[") || { fail "no main window with the site"; exit 1; }
asked=0
for window in points groups; do
  for i in $(seq 0 19); do
    case $window in
      points)
        keys "$w" alt+c p
        # Every other time in the other view.
        [ $((i % 2)) -eq 1 ] && keys "$w" ctrl+Tab
        ;;
      groups) keys "$w" alt+c r ;;
    esac
    roll $((i % 4)) $((i * 40 / 19))
    sleep 0.5
    alive || { fail "$window window, roll-over $i (order $((i % 4))): the program died"; break 2; }
    if xdotool search --onlyvisible --name "^Question$" >/dev/null 2>&1; then
      asked=$((asked + 1))
      answer Escape "the question went"
    fi
    # The window, if still open, closes; with none open the key does nothing.
    xdotool key --clearmodifiers ctrl+F4
    sleep 0.3
    alive || { fail "$window window, after roll-over $i: the program died"; break 2; }
  done
done
echo "$asked questions answered"

if alive; then
  # Saved, it holds the bytes loaded but for the save time (262-271) and the check sum
  # (10320-10321).
  touch "$work/before-save"
  keys "$w" ctrl+s
  wait_until 60 test "$site" -nt "$work/before-save" || fail "Ctrl+S saved nothing"
  changed=$(cmp -l "$site" "$work/loaded.srd" | awk '($1 < 263 || $1 > 272) && $1 < 10321 { print $1 - 1 }' | head -5)
  [ -z "$changed" ] || fail "the saved site differs from the site loaded at bytes $(echo $changed)"
  keys "$w" alt+f e
  answer Return "no question when leaving"
  wait_exit $pid || fail "the program did not end"
  wait $pid || fail "the program ended with status $?"
fi
reported "$work/stderr" && fail "sanitizer report"
kill $pid 2>/dev/null

[ $failures -eq 0 ] && echo "close and delete test passed"
exit $((failures > 0))
