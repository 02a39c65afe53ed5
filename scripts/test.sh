#!/usr/bin/env bash
# test.sh [CTEST ARGS...]: sets up, builds and runs every test.
#
# Passes, each in a build tree of its own whose options are forced here, so
# that nothing an earlier configure left in a cache (the demo configures
# build/ without tests) changes what is tested:
#   layering   no file includes a header of a higher layer
#   plain      every test, warnings as errors; the thread census checks that
#              every test which starts a thread carries the "threads" label;
#              every glTF file the tests wrote passes the Khronos validator;
#              the browser viewer's tests in headless chromium
#   asan       AddressSanitizer + UndefinedBehaviorSanitizer with assertions
#              on (the runtime bounds checks), every test
#   tsan       ThreadSanitizer over every test labelled "threads"
#   fuzz       each libFuzzer target for QF_FUZZ_SECONDS (default 5) on its
#              seeds and regression inputs
# Extra arguments go to every ctest run (e.g. -R Pipe); a selection that
# matches no test fails. QF_TEST_PASSES="plain asan" runs only those passes;
# QF_JOBS=N builds and tests with N jobs (default: every core).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${QF_JOBS:-$(nproc 2>/dev/null || echo 2)}"
passes="${QF_TEST_PASSES:-layering plain asan tsan fuzz}"
"$root/scripts/setup.sh"

wants() { [[ " $passes " == *" $1 "* ]]; }

# Options every tree states, whatever its cache held before.
common=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQF_BUILD_TESTS=ON -DQF_WERROR=ON)
# The sanitizer trees build at -O1 with line tables only: half the compile
# time of -O2 -g, and still symbolised reports.
sanitized=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")

configure() {
  local dir="$1"; shift
  cmake -S "$root" -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

run_ctest() {
  local dir="$1"; shift
  rm -rf "$dir/gltf-out"
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j "$jobs" "$@")
}

# Every .gltf/.glb the tests of a tree wrote must pass the Khronos validator;
# a full run that wrote none fails (a selection given with ctest arguments may).
validate_gltf() {
  local dir="$1"; shift
  if [ $# -eq 0 ]; then "$root/scripts/gltf_validate.sh" "$dir/gltf-out"
  else "$root/scripts/gltf_validate.sh" --allow-none "$dir/gltf-out"; fi
}

if wants layering; then
  echo "== layering"
  "$root/scripts/check_layers.sh"
fi

if wants plain; then
  echo "== plain build"
  configure "$root/build" "${common[@]}" -DQF_SANITIZE= -DQF_ASSERTS=OFF -DQF_BUILD_BENCH=ON -DQF_BUILD_FUZZ=OFF
  run_ctest "$root/build" "$@"
  validate_gltf "$root/build" "$@"
  echo "== installed package: examples with find_package, pkg-config and ctypes"
  "$root/scripts/test_install.sh" "$root/build"
  echo "== browser viewer in headless chromium"
  "$root/scripts/test_viewer.sh" "$root/build"
fi

if wants asan; then
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer, assertions on"
  configure "$root/build-asan" "${common[@]}" "${sanitized[@]}" -DQF_SANITIZE=address -DQF_ASSERTS=ON -DQF_BUILD_BENCH=OFF -DQF_BUILD_FUZZ=OFF
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest "$root/build-asan" "$@"
  validate_gltf "$root/build-asan" "$@"
fi

if wants tsan; then
  echo "== ThreadSanitizer (tests labelled threads)"
  configure "$root/build-tsan" "${common[@]}" "${sanitized[@]}" -DQF_SANITIZE=thread -DQF_ASSERTS=OFF -DQF_BUILD_BENCH=OFF -DQF_BUILD_FUZZ=OFF
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest "$root/build-tsan" -L threads "$@"
fi

if wants fuzz; then
  echo "== fuzz targets (${QF_FUZZ_SECONDS:-5} s each)"
  "$root/scripts/fuzz.sh" --all "${QF_FUZZ_SECONDS:-5}"
fi
