#!/usr/bin/env bash
# Installs what is missing, builds Tovanel and runs every test with no display:
#  1. the whole suite (units, offscreen window tests, local-server tests, the X11 end-to-end run)
#     in a g++ build that fails on any warning;
#  2. the tests that need no window, no X server and no packaging again under AddressSanitizer and UndefinedBehaviorSanitizer,
#     with the libFuzzer targets run for a bounded number of inputs, in a clang build.
set -euo pipefail
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)

"$source_dir/scripts/install-deps.sh" --test

echo "== build and test (g++)"
cmake -S "$source_dir" -B "$source_dir/build-test" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOVANEL_WERROR=ON >/dev/null
cmake --build "$source_dir/build-test" -j "$jobs"
ctest --test-dir "$source_dir/build-test" --output-on-failure -j "$jobs" --timeout 600

echo "== sanitizers and fuzzing (clang, ASan + UBSan)"
CC=clang CXX=clang++ cmake -S "$source_dir" -B "$source_dir/build-sanitize" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVANEL_SANITIZE=ON >/dev/null
cmake --build "$source_dir/build-sanitize" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
LSAN_OPTIONS="suppressions=$source_dir/tests/leak_suppressions.txt:print_suppressions=0" \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$source_dir/build-sanitize" --output-on-failure -j "$jobs" --timeout 600 -LE 'window|x11|package'
