#!/usr/bin/env bash
# Builds and runs every test: the check that each layer of the serial library includes only
# from the layers it builds on, the suite, the suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer (with the key monkey, tests/app/monkey_xvfb.sh, on a few fixed
# seeds), the libraries without windows under ThreadSanitizer, and a bounded fuzz run of the
# site-file loader.
#   FUZZ_SECONDS  length of the fuzz run (default 60; 0 skips it)
# The trees build one after another on every core. The suite spends most of its time
# waiting on lines and timers, not computing, so each tree's tests run while the next tree
# builds, two tests a core; each run's output (also in TREE/ctest.log) is shown when it ends.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-60}

stage() { echo "== [$((SECONDS / 60))m$((SECONDS % 60))s] $*"; }

stage "layers of the serial library"
tools/check-layers.sh

stage "configure"
cmake -S . -B build -G Ninja -DKVX_BUILD_BENCH=ON >/dev/null
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVX_SANITIZE=address,undefined >/dev/null
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVX_SANITIZE=thread -DKVX_BUILD_GUI=OFF >/dev/null
if [ "$fuzz_seconds" -gt 0 ]; then
  CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKVX_BUILD_FUZZ=ON -DKVX_BUILD_TESTS=OFF >/dev/null
fi

# Test runs under way: their titles, trees and processes. A run still going when the script
# stops early (a build failed) is ended with it.
titles=() trees=() pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT

# start_tests TITLE TREE [NAME=VALUE...]: runs the tree's tests in the background.
start_tests() {
  local title=$1 tree=$2
  shift 2
  stage "$title: tests started"
  env "$@" ctest --test-dir "$tree" --output-on-failure -j $((2 * jobs)) >"$tree/ctest.log" 2>&1 &
  titles+=("$title") trees+=("$tree") pids+=($!)
}

stage "build"
cmake --build build -j "$jobs"
start_tests "build" build

stage "address and undefined-behaviour sanitizers: build"
cmake --build build-asan -j "$jobs"
start_tests "address and undefined-behaviour sanitizers" build-asan \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1

stage "thread sanitizer (the libraries without windows): build"
cmake --build build-tsan -j "$jobs"
start_tests "thread sanitizer (the libraries without windows)" build-tsan \
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

failed=()
if [ "$fuzz_seconds" -gt 0 ]; then
  stage "fuzzing the site-file loader for ${fuzz_seconds}s: build"
  cmake --build build-fuzz -j "$jobs" --target fuzz_site_file
  stage "fuzzing the site-file loader for ${fuzz_seconds}s"
  fuzz/run-fuzz.sh build-fuzz/fuzz/fuzz_site_file "$fuzz_seconds" || failed+=("fuzzing")
fi

for i in "${!pids[@]}"; do
  status=0
  wait "${pids[$i]}" || status=$?
  stage "${titles[$i]}: tests ended"
  cat "${trees[$i]}/ctest.log"
  [ "$status" -eq 0 ] || failed+=("${titles[$i]}")
done
pids=()

# What failed, again at the end, where a log cut to its tail still shows it.
if [ ${#failed[@]} -gt 0 ]; then
  for i in "${!trees[@]}"; do
    log=${trees[$i]}/ctest.log
    grep -q "tests FAILED:" "$log" || continue
    echo "== ${titles[$i]}: the first failures and sanitizer reports"
    grep -E -A12 ": Failure$|ERROR: AddressSanitizer|ERROR: LeakSanitizer|WARNING: ThreadSanitizer|runtime error:|^FAIL: monkey" \
      "$log" | head -80 || true
    echo "== ${titles[$i]}:"
    sed -n '/tests FAILED:/,$p' "$log"
  done
  stage "FAILED: $(IFS=,; echo "${failed[*]}")"
  exit 1
fi
stage "all tests passed"
