#!/usr/bin/env bash
# The layer check of the serial library (tools/check-layers.sh), tried on scratch copies of
# what it reads: the copy as it stands passes, and each way of including from a higher
# layer fails with a line naming the file. Then the include paths the check resolves with
# are compared with those the build gives the layers and their tests, and the check of the
# link is tried on archives made here.
#   check_layers_test.sh SOURCE_DIR BUILD_DIR COMPILER AR
set -uo pipefail

usage="usage: check_layers_test.sh SOURCE_DIR BUILD_DIR COMPILER AR"
source=${1:?$usage} build=${2:?$usage} compiler=${3:?$usage} ar=${4:?$usage}
source=$(cd "$source" && pwd -P) build=$(cd "$build" && pwd -P)
work=$(mktemp -d "${TMPDIR:-$build}/kvx-layers-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The check, the layers with their tests, and the headers outside the layers they include.
pristine=$work/pristine
mkdir -p "$pristine/tools" "$pristine/tests"
cp "$source/tools/check-layers.sh" "$pristine/tools/"
cp -R "$source/serial" "$source/platform" "$pristine/"
cp -R "$source/tests/serial" "$source/tests/support" "$source/tests/tools" "$pristine/tests/"

# NAME | change made in the copy (bash, run in its root) | status | lines of the output, split by ;;
up='SwAbsPcl.h of protocol, a layer core does not build on'
cases=(
  "as it stands | : | 0 | serial layers: no include reaches up"
  "lower layers in every spelling | sed -i '1i #include \"../core/SlConst.h\"' serial/socket/SlWUtil.cpp;
     sed -i '1i #include <serial/port/SioComPort.h>' tests/serial/packet/PacketTest.cpp;
     printf '#include \"SlConst.h\"\n' >serial/core/Codes.inc | 0 | serial layers: no include reaches up"
  "quoted, relative to the file | sed -i '1i #include \"../protocol/SwAbsPcl.h\"' serial/core/OoMisc.cpp | 1 |
     serial/core/OoMisc.cpp:1: \"../protocol/SwAbsPcl.h\" is serial/protocol/$up"
  "angled, rooted in the include path | sed -i '1i #include <serial/protocol/SwAbsPcl.h>' serial/core/OoMisc.cpp | 1 |
     serial/core/OoMisc.cpp:1: <serial/protocol/SwAbsPcl.h> is serial/protocol/$up"
  "in a file of another kind | printf '// names\n#include \"serial/protocol/SwAbsPcl.h\"\n' >serial/core/Names.inc | 1 |
     serial/core/Names.inc:2: \"serial/protocol/SwAbsPcl.h\" is serial/protocol/$up"
  "a digraph, a comment, a continued line | printf '%%:  include /* up */ \"../protocol/SwAbsPcl.h\"\n#  \\\\\n include \\\\\n<serial/socket/SlSocket.h>\n' >serial/core/Odd.h | 1 |
     serial/core/Odd.h:1: \"../protocol/SwAbsPcl.h\" is serial/protocol/$up ;;
     serial/core/Odd.h:2: <serial/socket/SlSocket.h> is serial/socket/SlSocket.h of socket, a layer core does not build on"
  "through a link | ln -s ../protocol/SwAbsPcl.h serial/core/Near.h; sed -i '1i #include \"Near.h\"' serial/core/OoMisc.cpp | 1 |
     serial/core/OoMisc.cpp:1: \"Near.h\" is serial/protocol/$up"
  "a test, through a shared fixture | printf '#include \"../../serial/protocol/SwEngine.h\"\n' >tests/serial/Up.h;
     printf '#include \"serial/Up.h\"\n' >tests/serial/port/UpTest.cpp | 1 |
     tests/serial/port/UpTest.cpp:1: \"serial/Up.h\" reaches serial/protocol/SwEngine.h of protocol through tests/serial/Up.h, a layer port does not build on"
  "a macro | printf '#define KVX_UP \"serial/protocol/SwAbsPcl.h\"\n#include KVX_UP // up\n' >serial/port/Up.h | 1 |
     serial/port/Up.h:2: includes through a macro (KVX_UP) that this check cannot follow"
  "a source outside the layers | touch serial/Stray.cpp | 1 | serial/Stray.cpp: a source outside the layers"
  "a folder outside the layers | mkdir serial/extra && touch serial/extra/Up.h | 1 | serial/extra: a folder outside the layers"
)

trim() { sed -E 's/^[[:space:]]+|[[:space:]]+$//g' <<<"$1"; }
for row in "${cases[@]}"; do
  IFS='|' read -r name change expected_status expected <<<"${row//$'\n'/ }"
  name=$(trim "$name") change=$(trim "$change") expected_status=$(trim "$expected_status")
  copy=$work/case
  rm -rf "$copy"
  cp -R "$pristine" "$copy"
  (cd "$copy" && eval "$change") || {
    fail "$name: the change could not be made"
    continue
  }
  output=$("$copy/tools/check-layers.sh" 2>&1)
  status=$?
  [ "$status" = "$expected_status" ] || fail "$name: status $status (expected $expected_status), output:"$'\n'"$output"
  while IFS= read -r line; do
    line=$(trim "$line")
    grep -Fxq -- "$line" <<<"$output" || fail "$name: no line '$line' in the output:"$'\n'"$output"
  done <<<"${expected// ;; /$'\n'}"
done

# The include paths the build gives a layer's sources and its tests, folders of the source
# tree only (generated headers of the build tree hold no layer), in the compiler's order.
build_paths() {
  awk -v src="$source" -v bld="$build" -v want="$1" '
    /"command":/ { command = $0 }
    /"file":/ {
      file = $0
      sub(/.*"file": *"/, "", file)
      sub(/".*/, "", file)
      if (want == "library" && index(file, src "/serial/") != 1) next
      if (want == "tests" && index(file, src "/tests/serial/") != 1) next
      n = split(command, word, /[ \t]+/)
      line = ""
      for (i = 1; i <= n; i++) {
        if (word[i] !~ /^-I/) continue
        dir = substr(word[i], 3)
        if (index(dir "/", bld "/") == 1 || index(dir "/", src "/") != 1) continue
        dir = dir == src ? "." : substr(dir, length(src) + 2)
        line = line (line == "" ? "" : " ") dir
      }
      print line
    }' "$build/compile_commands.json" | sort -u
}
if [ -f "$build/compile_commands.json" ]; then
  for kind in library tests; do
    checked=$("$source/tools/check-layers.sh" --include-dirs | sed -n "s/^$kind: //p")
    # Each folder the build searches, in its order; a target may leave one out (the Qt tests
    # link no line simulator).
    while IFS= read -r used; do
      rest=" $checked "
      for dir in $used; do
        [[ "$rest" == *" $dir "* ]] && rest=${rest#*" $dir "} && rest=" $rest" && continue
        fail "the build gives serial $kind the include path '$used', the check resolves along '$checked'"
        break
      done
    done < <(build_paths "$kind")
  done
else
  fail "no $build/compile_commands.json to compare the include paths with"
fi

# The link, on archives of one object each: up.o defines Up, slip.o needs it, uses.o needs
# slip.o's Slip.
# LAYER=ARCHIVE... | status | a line of the output
mkdir "$work/link" && cd "$work/link" || exit 1
printf 'int Up(int x) { return x * 2; }\n' >up.cpp
printf 'int Up(int);\nint Slip(int x) { return Up(x) + 1; }\n' >slip.cpp
printf 'int Slip(int);\nint Uses(int x) { return Slip(x); }\n' >uses.cpp
link_cases=(
  "core=up protocol=uses port=slip | 0 | serial layers: no archive needs a symbol of a layer it does not build on"
  "core=slip protocol=up | 1 | $PWD/libslip.a:slip.o needs Up(int), defined only in protocol, which core does not build on"
  "protocol=slip socket=up | 1 | $PWD/libslip.a:slip.o needs Up(int), defined only in socket, which protocol does not build on"
  "core=slip port=up protocol=up | 1 | $PWD/libslip.a:slip.o needs Up(int), defined only in port and protocol, which core does not build on"
  "port=slip core=up protocol=up | 0 | serial layers: no archive needs a symbol of a layer it does not build on"
  "core=up port=none | 2 | $PWD/libnone.a: no archive of port to read"
)
for object in up slip uses; do
  "$compiler" -c $object.cpp && "$ar" rc lib$object.a $object.o || fail "could not make lib$object.a"
done
for row in "${link_cases[@]}"; do
  IFS='|' read -r archives expected_status expected <<<"$row"
  args=()
  for layer in $archives; do
    args+=("${layer%%=*}=$PWD/lib${layer#*=}.a")
  done
  output=$("$source/tools/check-layers.sh" --archives "${args[@]}" 2>&1)
  status=$?
  expected_status=$(trim "$expected_status") expected=$(trim "$expected")
  [ "$status" = "$expected_status" ] && [ "$output" = "$expected" ] ||
    fail "the link of $archives: status $status (expected $expected_status), output:"$'\n'"$output"$'\n'"expected: $expected"
done

[ "$failures" -eq 0 ] && echo "check-layers: ${#cases[@]} cases of includes, the include paths, ${#link_cases[@]} of the link"
[ "$failures" -eq 0 ]
