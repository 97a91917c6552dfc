#!/usr/bin/env bash
# Builds comflash from scratch and runs every test: a normal build, its
# install checks and its window on a real X server, then AddressSanitizer +
# UndefinedBehaviorSanitizer, then ThreadSanitizer over the threaded tests,
# then the Windows build under Wine.
# Fails on any test failure or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

# Every build treats a compiler warning as an error.
run_suite() {  # build-dir label-regex cmake-args...
  local dir=$1 labels=$2; shift 2
  cmake -S . -B "$dir" -DCOMFLASH_WITH_TESTS=ON -DCOMFLASH_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  if [ -n "$labels" ]; then
    ctest --test-dir "$dir" --output-on-failure --timeout 600 -j"$jobs" -L "$labels"
  else
    ctest --test-dir "$dir" --output-on-failure --timeout 600 -j"$jobs"
  fi
}

echo "== layers: includes only downward; README fences paired =="
bash scripts/check-layers.sh
bash scripts/check-readme.sh README.md

echo "== normal build =="
run_suite build "" -DCMAKE_BUILD_TYPE=RelWithDebInfo

echo "== install, desktop entry, man pages, .deb =="
bash scripts/check-install.sh build

echo "== real display: the window on Xvfb through the keyboard =="
bash scripts/test-display.sh build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer =="
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite build-asan "" -DCMAKE_BUILD_TYPE=Debug -DCOMFLASH_SANITIZE=address,undefined

echo "== ThreadSanitizer (threaded tests) =="
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
run_suite build-tsan "threaded" -DCMAKE_BUILD_TYPE=Debug -DCOMFLASH_SANITIZE=thread -DCOMFLASH_WITH_QT=OFF

echo "== libFuzzer: reply framing, bounded run =="
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCOMFLASH_WITH_QT=OFF -DCOMFLASH_WITH_TESTS=ON -DCOMFLASH_WERROR=ON -DCOMFLASH_WITH_FUZZ=ON \
  -DCOMFLASH_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-fuzz -j"$jobs" --target reply_framing_fuzz
mkdir -p build-fuzz/corpus
if ! build-fuzz/tests/fuzz/reply_framing_fuzz -max_total_time=60 -max_len=300 \
    -artifact_prefix=build-fuzz/ build-fuzz/corpus tests/fuzz/corpus >build-fuzz/fuzz.log 2>&1; then
  tail -n 60 build-fuzz/fuzz.log
  echo "the fuzzer found a failing input (build-fuzz/crash-*)" >&2
  exit 1
fi
grep -E '^Done [0-9]+ runs' build-fuzz/fuzz.log || tail -n 3 build-fuzz/fuzz.log

echo "== Windows: comflash.exe with mingw-w64, tests under Wine =="
bash scripts/test-windows.sh

echo "== all test suites passed =="
