#!/usr/bin/env bash
# fuzz.sh TARGET [SECONDS] [LIBFUZZER ARGS...]: builds the libFuzzer targets
# (clang, ASan + UBSan) in build-fuzz and runs TARGET for SECONDS (default
# 60) on its seeds and regression inputs, keeping what it finds new in
# build-fuzz/corpus/TARGET and any crashing input in build-fuzz/findings/TARGET.
# fuzz.sh --all SECONDS runs every target in turn for SECONDS each (the test
# command does, briefly); it fails when a target finds a fault or executes
# no input.
# Targets: streamed_file umf_body texture group.
# QF_FUZZ_JOBS=N runs N workers of one target at once; QF_FUZZ_BUILD=0 skips
# the build (for several targets run at once after one build).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"
jobs="$(nproc 2>/dev/null || echo 2)"
targets=(streamed_file umf_body texture group)

if [ $# -lt 1 ]; then
  echo "usage: fuzz.sh TARGET|--all [SECONDS] [LIBFUZZER ARGS...]" >&2
  exit 2
fi
what="$1"; shift
seconds="${1:-60}"; [ $# -gt 0 ] && shift

# QF_FUZZ_BUILD=0 runs what an earlier call built (several targets at once).
if [ "${QF_FUZZ_BUILD:-1}" != 0 ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQF_BUILD_FUZZ=ON \
    -DQF_BUILD_TESTS=OFF -DQF_BUILD_BENCH=OFF -DQF_SANITIZE= -DQF_WERROR=ON -DQF_ASSERTS=ON >/dev/null
  cmake --build "$build" -j "$jobs" --target quillframe-fuzz-all
fi

cd "$build"
# Whole files are larger than bodies.
max_len() { if [ "$1" = streamed_file ]; then echo 65536; else echo 16384; fi; }

run_target() {
  local name="$1"; shift
  local corpus="$build/corpus/$name" findings="$build/findings/$name"
  mkdir -p "$corpus" "$findings"
  local log="$build/fuzz-$name.log"
  local workers="${QF_FUZZ_JOBS:-1}"
  local extra=()
  if [ "$workers" -gt 1 ]; then extra=(-jobs="$workers" -workers="$workers"); fi
  echo "== fuzz $name for ${seconds} s"
  # New inputs go into the first folder; seeds and regressions are read only.
  local status=0
  # Workers write their logs (fuzz-N.log) into the folder they start in.
  local workdir="$build/work/$name"
  mkdir -p "$workdir"
  rm -f "$workdir"/fuzz-[0-9]*.log
  cd "$workdir"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/quillframe-fuzz-$name" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 \
      -malloc_limit_mb=512 -max_len="$(max_len "$name")" -entropic=0 -artifact_prefix="$findings/" -print_final_stats=1 "${extra[@]}" "$@" \
      "$corpus" "$build/fuzz/seeds/$name" "$root/tests/fuzz_regressions/$name" >"$log" 2>&1 || status=$?
  if [ "$workers" -gt 1 ]; then cat "$workdir"/fuzz-[0-9]*.log >>"$log" 2>/dev/null || true; fi
  cd "$build"
  # Workers that crash leave their input behind even when the run goes on.
  if compgen -G "$findings/*-*" >/dev/null; then status=${status/#0/1}; fi
  local runs
  runs="$(grep -E '^stat::number_of_executed_units' "$log" | awk '{s += $2} END {print s + 0}')"
  echo "$name: $runs executions"
  if [ "$status" -ne 0 ]; then
    echo "fuzz $name failed (status $status); its input is in $findings:" >&2
    grep -E 'ERROR|SUMMARY|==[0-9]+==' "$log" | head -20 >&2 || true
    return 1
  fi
  if [ "$runs" -eq 0 ]; then
    echo "fuzz $name executed no input" >&2
    return 1
  fi
}

if [ "$what" = "--all" ]; then
  failed=0
  for name in "${targets[@]}"; do run_target "$name" "$@" || failed=1; done
  exit "$failed"
fi
found=0
for name in "${targets[@]}"; do [ "$name" = "$what" ] && found=1; done
if [ "$found" -eq 0 ]; then
  echo "fuzz.sh: unknown target $what (targets: ${targets[*]})" >&2
  exit 2
fi
run_target "$what" "$@"
