#!/usr/bin/env bash
# Sets up, builds, and runs the main job on the bundled sample scene.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" -DQF_BUILD_TESTS=OFF -DQF_BUILD_BENCH=OFF
"$root/build/tools/quillframe" info "$root/build/samples/sample.vex" "$@"
