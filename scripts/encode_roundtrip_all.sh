#!/usr/bin/env bash
# encode_roundtrip_all.sh [BUILD_DIR]: round-trips every CGAL demo mesh
# through the encoder and the reader (every level checked as in the tests)
# and prints a table; fetches the meshes when missing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
"$root/scripts/fetch_test_meshes.sh" "$build/test-meshes" >/dev/null
QF_ALL_MESHES=1 "$build/tests/quillframe-tests-encoder" --gtest_filter='PMRealMeshes.CgalMeshesRoundTrip'
