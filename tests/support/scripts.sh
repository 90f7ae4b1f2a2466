# Shared by the test scripts that run programs in a scratch folder; source it, then call
# make_work before starting anything.

children=()  # processes ended at exit
after_make_work=()  # commands make_work runs last, in the new folder
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# reported FILE: true when the standard error in FILE holds what a sanitizer or the C
# library's heap checks write before the program aborts (its lines are shown).
reported() {
  grep -E 'ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|SUMMARY: UndefinedBehaviorSanitizer|double free or corruption|free\(\): invalid|malloc\(\): |corrupted size' "$1"
}

work=
cleanup() {
  for p in "${children[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  # Only the folder make_work made; a test may have left parts of it read-only.
  if [ -n "$work" ] && [ -z "${KVX_KEEP_WORK:-}" ]; then
    chmod -R u+w "$work" 2>/dev/null
    rm -rf "$work"
  fi
}

# fresh_home NAME: HOME is the new folder $work/NAME, with the program's settings in its
# .config: whatever the desktop's XDG folders are, nothing reaches the user's own.
fresh_home() {
  export HOME=$work/$1
  export XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache XDG_DATA_HOME=$HOME/.local/share \
    XDG_STATE_HOME=$HOME/.local/state
  mkdir -p "$XDG_CONFIG_HOME" || exit 1
}

# scratch_in_build BUILD_DIR: for scripts run outside CTest; an unset or empty TMPDIR
# becomes the build tree's scratch folder BUILD_DIR/tmp, made here, for the script and all
# it starts. A set TMPDIR stays as it is.
scratch_in_build() {
  if [ -z "${TMPDIR:-}" ]; then
    mkdir -p "$1/tmp" || exit 1
    TMPDIR=$(cd "$1/tmp" && pwd) || exit 1
    export TMPDIR
  fi
}

# make_work PURPOSE: a fresh folder $work, kvx-PURPOSE-XXXXXX under $TMPDIR, made the
# working folder and removed at exit (kept when KVX_KEEP_WORK is set, to look into a failed
# run), holding HOME (fresh_home home) and XDG_RUNTIME_DIR. TMPDIR must be set, never /tmp
# in its place: CTest points an unset one into the build tree, and scripts run by hand take
# scratch_in_build. No printer of the machine's is in sight: the print system is asked at a
# socket there where no server listens.
make_work() {
  local base=${TMPDIR:-}
  if [ -z "$base" ]; then
    echo "TMPDIR is not set: run this through ctest, which points it into the build tree, or set it" >&2
    exit 1
  fi
  work=$(mktemp -d "$base/kvx-${1#kvx-}-XXXXXX") || {
    work=
    echo "cannot make a scratch folder in $base" >&2
    exit 1
  }
  trap cleanup EXIT
  fresh_home home
  export XDG_RUNTIME_DIR=$work/runtime
  mkdir -m 700 "$XDG_RUNTIME_DIR" || exit 1
  export CUPS_SERVER=$work/no-cups.sock
  unset PRINTER LPDEST
  cd "$work" || exit 1
  local c
  for c in "${after_make_work[@]}"; do $c || exit 1; done
}

# wait_until SECONDS COMMAND...: polls the command every 10 ms.
wait_until() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.01
  done
}
