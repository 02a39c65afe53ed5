#!/usr/bin/env bash
# encode_compare.sh [BUILD_DIR]: fetches CGAL's demo meshes (when missing)
# and prints the encoder's table against Draco and meshoptimizer for every
# one of them with more than 1000 faces.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
"$root/scripts/fetch_test_meshes.sh" "$build/test-meshes" >/dev/null
meshes=()
for f in "$build"/test-meshes/cgal/*.off; do
  # Header "OFF", then vertex and face counts (possibly on the same line).
  faces=$(awk '!/^#/ && NF { for (i = 1; i <= NF; i++) { if ($i != "OFF") n[c++] = $i } } c >= 2 { print n[1]; exit }' "$f")
  if [ "${faces:-0}" -gt 1000 ]; then meshes+=("$f"); fi
done
"$build/bench/quillframe-encode-compare" "${meshes[@]}"
