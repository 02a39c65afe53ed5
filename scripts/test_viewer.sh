#!/usr/bin/env bash
# test_viewer.sh [BUILD]: builds the browser viewer (scripts/build_viewer.sh)
# and runs its tests in headless chromium against the quillframe tool and
# the bundled sample of the build tree BUILD (default build/).
set -euo pipefail
if [ "${QF_NO_VIEWER:-0}" = 1 ]; then echo "viewer: skipped (QF_NO_VIEWER=1)"; exit 0; fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
"$root/scripts/build_viewer.sh" "$root/build-wasm"
out="$build/viewer-test"
rm -rf "$out" && mkdir -p "$out"
QUILLFRAME_VIEWER_DIR="$root/build-wasm/site" NODE_PATH="$root/build-wasm/npm/node_modules" \
  node "$root/viewer/tests/viewer_test.js" "$build/tools/quillframe" "$build/samples/sample.vex" "$out"
