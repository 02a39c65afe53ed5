#!/usr/bin/env bash
# Sets up, builds and runs every test: a plain build, then AddressSanitizer +
# UndefinedBehaviorSanitizer over all tests, then ThreadSanitizer over the
# tests that use threads and pipes (suites named *Thread* or *Pipe*).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"
"$root/scripts/setup.sh"

run_ctest() {
  local dir="$1"; shift
  # A build without tests (the demo configures one) must fail here, not pass.
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j "$jobs" "$@")
}

echo "== plain build"
# Tests and benchmarks on explicitly: the demo may have configured this tree without them.
"$root/scripts/build.sh" "$root/build" -DQF_BUILD_TESTS=ON -DQF_BUILD_BENCH=ON
run_ctest "$root/build"
echo "== installed package: examples with find_package, pkg-config and ctypes"
"$root/scripts/test_install.sh" "$root/build"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
"$root/scripts/build.sh" "$root/build-asan" -DQF_SANITIZE=address -DQF_BUILD_TESTS=ON -DQF_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest "$root/build-asan"

echo "== ThreadSanitizer (thread and pipe tests)"
"$root/scripts/build.sh" "$root/build-tsan" -DQF_SANITIZE=thread -DQF_BUILD_TESTS=ON -DQF_BUILD_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:allocator_may_return_null=1 run_ctest "$root/build-tsan" -R 'Thread|Pipe'
