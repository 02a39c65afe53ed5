#!/usr/bin/env bash
# Sets up, builds, and converts the bundled sample scene to glTF. The
# build's own output goes to build/demo-build.log; its progress shows on
# one line (and the log's end when the build fails).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
log="$root/build/demo-build.log"
mkdir -p "$root/build"
echo "quillframe demo: setting up (packages that are missing get installed)..."
"$root/scripts/setup.sh" >"$log" 2>&1 || { tail -n 20 "$log"; echo "demo: setup failed (log: $log)" >&2; exit 1; }
echo "quillframe demo: building into build/ (log: build/demo-build.log)..."
if ! "$root/scripts/build.sh" "$root/build" -DQF_BUILD_TESTS=OFF -DQF_BUILD_BENCH=OFF >>"$log" 2>&1; then
  tail -n 30 "$log"
  echo "demo: the build failed (whole log: $log)" >&2
  exit 1
fi
echo "quillframe demo: built build/tools/quillframe; running: quillframe convert build/samples/sample.vex -o build/samples/sample.glb $*"
echo
"$root/build/tools/quillframe" convert "$root/build/samples/sample.vex" -o "$root/build/samples/sample.glb" "$@"
