#!/usr/bin/env bash
# Fails when a file of a layer of the serial library, or of that layer's tests, includes a
# header of a layer it does not build on, or when a source file stands in serial/ outside
# the layers. A test that includes a shared fixture of tests/serial/ is held to the layers
# that fixture includes. The layers each build on, as their libraries link them:
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A builds_on=(
  [core]="core"
  [port]="core port"
  [packet]="core port packet"
  [protocol]="core port protocol"
  [socket]="core socket"
  [qt]="core qt"
  [widgets]="core port widgets"
)

# The layers FILE includes, each once, directly or through a shared test fixture.
layers_included() {
  grep -hoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"serial/[A-Za-z0-9_/]+\.h"' "$1" |
    sed -E 's|.*"serial/(.*)"|\1|' | while read -r header; do
      case "$header" in
        */*) echo "${header%%/*}" ;;
        *) [ -f "tests/serial/$header" ] && layers_included "tests/serial/$header" ;;
      esac
    done | sort -u
}

status=0
for file in serial/*.h serial/*.cpp; do
  [ -e "$file" ] || continue
  echo "$file: a source outside the layers"
  status=1
done
for own in "${!builds_on[@]}"; do
  for dir in "serial/$own" "tests/serial/$own"; do
    [ -d "$dir" ] || continue
    while read -r file; do
      for used in $(layers_included "$file"); do
        if [[ " ${builds_on[$own]} " != *" $used "* ]]; then
          echo "$file: $own includes from $used, a layer it does not build on"
          status=1
        fi
      done
    done < <(find "$dir" -name '*.h' -o -name '*.cpp')
  done
done
[ "$status" -eq 0 ] && echo "serial layers: no include reaches up"
exit "$status"
