#!/usr/bin/env bash
# Fails when a file of a layer of the serial library, or of that layer's tests, includes a
# file of a layer it does not build on, or when anything stands in serial/ or tests/serial/
# outside the layers. Every file of a layer's folders counts, whatever its kind, and every
# include is resolved as the compiler resolves it: quoted ones first beside the including
# file, then quoted and angled ones along the include path, relative or rooted. A file of
# the repository outside the layers (a shared fixture of tests/serial/, a test support
# header) holds the including file to what it includes in turn; one outside the repository
# (the system, GoogleTest, Qt) is no layer. An include through a macro cannot be followed and
# fails.
#   check-layers.sh                            the check
#   check-layers.sh --include-dirs             the include paths it resolves with
#   check-layers.sh --archives LAYER=ARCHIVE...  the check of the link, once built (below)
# The layers each build on, as their libraries link them:
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)
declare -A builds_on=(
  [core]="core"
  [port]="core port"
  [packet]="core port packet"
  [protocol]="core port protocol"
  [socket]="core socket"
  [qt]="core qt"
  [widgets]="core port widgets"
)

# The include path, in the compiler's order, of the two kinds of file a layer's folders hold.
# A layer's library (serial/CMakeLists.txt) has the repository's root; a layer's tests
# (tests/serial/CMakeLists.txt) put tests/ first, then the root through the layer and
# tests/tools through the line simulator. The generated headers of the build tree, also on
# both paths, hold no layer. A header of a layer is compiled into its tests too, so files
# of serial/ are resolved along both.
lib_path=(.)
test_path=(tests . tests/tools)
if [ "${1:-}" = --include-dirs ]; then
  echo "library: ${lib_path[*]}"
  echo "tests: ${test_path[*]}"
  exit 0
fi

# The link, once the layers are built: a layer's archive must not need a symbol that only
# the archive of a layer it does not build on defines.
if [ "${1:-}" = --archives ]; then
  shift
  declare -A archive=()
  status=0
  for arg; do
    archive[${arg%%=*}]=${arg#*=}
    nm "${arg#*=}" >/dev/null 2>&1 || { echo "${arg#*=}: no archive of ${arg%%=*} to read"; status=2; }
  done
  [ "$status" -eq 0 ] || exit "$status"
  for own in "${!archive[@]}"; do
    # The definitions, LAYER SYMBOL with "-" for the layers OWN builds on, then what OWN's
    # archive needs, U SYMBOL ARCHIVE:OBJECT:; each symbol needed that no layer below and
    # some layer above defines, as ARCHIVE:OBJECT SYMBOL LAYERS.
    while read -r where symbol layers; do
      echo "$where needs $(c++filt -- "$symbol"), defined only in $layers, which $own does not build on"
      status=1
    done < <(
      {
        for other in "${!archive[@]}"; do
          name=$other
          [[ " ${builds_on[$own]} " == *" $other "* ]] && name=-
          nm --defined-only -g "${archive[$other]}" | awk -v layer="$name" 'NF == 3 { print layer, $3 }'
        done | sort -u
        nm -A -u "${archive[$own]}" | awk '$(NF - 1) == "U" { print "U", $NF, $1 }'
      } | awk '
        $1 == "-" { below[$2] = 1; next }
        $1 != "U" { above[$2] = above[$2] (above[$2] == "" ? "" : " and ") $1; next }
        !($2 in below) && ($2 in above) { sub(/:$/, "", $3); print $3, $2, above[$2] }'
    )
  done
  [ "$status" -eq 0 ] && echo "serial layers: no archive needs a symbol of a layer it does not build on"
  exit "$status"
fi

# The include directives of files: FILE<TAB>LINE<TAB>KIND<TAB>OPERAND, KIND q for "...",
# a for <...>, m for anything else (a macro). Lines continued by a backslash are joined and
# comments in a directive dropped, as the preprocessor does before it reads the directive.
directives() {
  awk '
    {
      at = FNR
      line = $0
      while (line ~ /\\$/ && (getline more) > 0) line = substr(line, 1, length(line) - 1) more
      if (line !~ /^[[:space:]]*(#|%:)[[:space:]]*(include|include_next|import)([^A-Za-z0-9_]|$)/) next
      gsub(/\/\*([^*]|\*+[^*\/])*\*+\//, " ", line)
      sub(/^[[:space:]]*(#|%:)[[:space:]]*(include_next|include|import)[[:space:]]*/, "", line)
      if (line ~ /^"[^"]*"/) { kind = "q"; end = index(substr(line, 2), "\"") }
      else if (line ~ /^<[^>]*>/) { kind = "a"; end = index(line, ">") - 1 }
      else {
        sub(/[[:space:]]*(\/\/.*)?$/, "", line)
        print FILENAME "\t" at "\tm\t" line
        next
      }
      print FILENAME "\t" at "\t" kind "\t" substr(line, 2, end - 1)
    }' "$@"
}

# canon PATH: sets canonical to PATH relative to the root with links and dots resolved, or
# to "" when it lies outside the repository. Directories are resolved by cd -P, once each.
declare -A canonical_dir=()
canon() {
  local path=$1 dir base
  while [ -L "$path" ]; do
    local target
    target=$(readlink -- "$path")
    case "$target" in
      /*) path=$target ;;
      *) path=$(dirname -- "$path")/$target ;;
    esac
  done
  dir=${path%/*} base=${path##*/}
  [ "$dir" = "$path" ] && dir=.
  [ -z "$dir" ] && dir=/
  if [ -z "${canonical_dir[$dir]+set}" ]; then
    canonical_dir[$dir]=$(cd -P -- "$dir" && pwd)
  fi
  local full=${canonical_dir[$dir]%/}/$base
  case "$full" in
    "$root"/*) canonical=${full#"$root"/} ;;
    *) canonical= ;;
  esac
}

# layer_of PATH (canonical): sets layer to the layer PATH belongs to, "-" for another file
# of the repository, "" outside it.
layer_of() {
  local rest
  layer=
  [ -n "$1" ] || return 0
  layer=-
  case "$1" in
    serial/*/*) rest=${1#serial/} ;;
    tests/serial/*/*) rest=${1#tests/serial/} ;;
    *) return 0 ;;
  esac
  rest=${rest%%/*}
  [ -n "${builds_on[$rest]+set}" ] && layer=$rest
  return 0
}

# resolve PATH_NAME FILE KIND OPERAND: sets found to the file the compiler takes for the
# directive in FILE along the include path named, "" when none in the repository is.
resolve() {
  local -n path=$1
  local file=$2 kind=$3 operand=$4 dir candidate
  found=
  if [[ "$operand" == /* ]]; then
    [ -f "$operand" ] && found=$operand
    return 0
  fi
  if [ "$kind" = q ]; then
    dir=${file%/*}
    [ "$dir" = "$file" ] && dir=.
    candidate=$dir/$operand
    [ -f "$candidate" ] && { found=$candidate; return 0; }
  fi
  for dir in "${path[@]}"; do
    candidate=$dir/$operand
    [ -f "$candidate" ] && { found=$candidate; return 0; }
  done
  return 0
}

# The directives of a file outside the layers, read once.
declare -A file_directives=()
directives_of() {
  if [ -z "${file_directives[$1]+set}" ]; then
    file_directives[$1]=$(directives "$1")
  fi
  reading=${file_directives[$1]}
}

status=0
declare -A said=()
say() {
  [ -n "${said[$1]+set}" ] && return 0
  said[$1]=1
  echo "$1"
  status=1
}

# follow OWN FILE LINE WRITTEN PATH_NAME TARGET: TARGET, a file outside the layers that FILE
# includes at LINE as WRITTEN, and what it includes in turn, resolved along the path named;
# fails each file of a layer OWN does not build on that is reached.
follow() {
  local own=$1 file=$2 at=$3 written=$4 path_name=$5
  local -A seen=()
  local queue=("$6") chains=("") next chain
  while [ ${#queue[@]} -gt 0 ]; do
    next=${queue[0]} chain=${chains[0]}
    queue=("${queue[@]:1}") chains=("${chains[@]:1}")
    canon "$next"
    [ -n "${seen[$canonical]+set}" ] && continue
    seen[$canonical]=1
    chain=${chain:+$chain -> }$canonical
    directives_of "$next"
    while IFS=$'\t' read -r _ line kind operand; do
      [ -n "$line" ] || continue
      if [ "$kind" = m ]; then
        say "$canonical:$line: includes through a macro ($operand) that this check cannot follow"
        continue
      fi
      resolve "$path_name" "$next" "$kind" "$operand"
      [ -n "$found" ] || continue
      canon "$found"
      layer_of "$canonical"
      case "$layer" in
        "") ;;
        -)
          queue+=("$found")
          chains+=("$chain")
          ;;
        *)
          if [[ " ${builds_on[$own]} " != *" $layer "* ]]; then
            say "$file:$at: $written reaches $canonical of $layer through $chain, a layer $own does not build on"
          fi
          ;;
      esac
    done <<<"$reading"
  done
}

# A folder that is no layer would not be checked; the shared fixtures of tests/serial/ are
# followed where they are included.
for file in serial/* tests/serial/*; do
  name=${file##*/}
  if [ -d "$file" ]; then
    [ -n "${builds_on[$name]+set}" ] || say "$file: a folder outside the layers"
  elif [[ "$file" == serial/* && "$name" != CMakeLists.txt ]]; then
    say "$file: a source outside the layers"
  fi
done

# Every file of the layers' folders but CMake's own, which the preprocessor never reads.
files=()
for own in "${!builds_on[@]}"; do
  for dir in "serial/$own" "tests/serial/$own"; do
    [ -d "$dir" ] || continue
    while IFS= read -r -d '' file; do
      files+=("$file")
    done < <(find "$dir" -type f ! -name CMakeLists.txt ! -name '*.cmake' -print0)
  done
done

if [ ${#files[@]} -gt 0 ]; then
  while IFS=$'\t' read -r file line kind operand; do
    layer_of "$file"
    own=$layer
    if [ "$kind" = m ]; then
      say "$file:$line: includes through a macro ($operand) that this check cannot follow"
      continue
    fi
    paths=(test_path)
    [[ "$file" == serial/* ]] && paths=(lib_path test_path)
    written="\"$operand\""
    [ "$kind" = a ] && written="<$operand>"
    for path_name in "${paths[@]}"; do
      resolve "$path_name" "$file" "$kind" "$operand"
      [ -n "$found" ] || continue
      canon "$found"
      layer_of "$canonical"
      case "$layer" in
        "") ;;
        -) follow "$own" "$file" "$line" "$written" "$path_name" "$found" ;;
        *)
          if [[ " ${builds_on[$own]} " != *" $layer "* ]]; then
            say "$file:$line: $written is $canonical of $layer, a layer $own does not build on"
          fi
          ;;
      esac
    done
  done < <(directives "${files[@]}")
fi
[ "$status" -eq 0 ] && echo "serial layers: no include reaches up"
exit "$status"
