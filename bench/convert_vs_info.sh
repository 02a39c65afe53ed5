#!/usr/bin/env bash
# convert_vs_info.sh [BUILD_DIR] [RUNS]: builds a scene of about 1,070,000
# faces and times `quillframe convert SCENE -o out.glb` against
# `quillframe info SCENE` on it, alternating the two RUNS times (default 5),
# and prints each one's median wall time and their ratio.
#
# The scene: CGAL's armadillo split twice (each triangle into four at its
# edge midpoints, 832,000 faces), fandisk_large split once (126,728),
# bunny00 as it is (75,408) and the bundled sample's textured torus
# (38,400), encoded by `quillframe encode` with its defaults (crease normals
# by angle, the objects multiplexed round robin). It is written once into
# BUILD_DIR/convert-vs-info and reused. SCENE=FILE times FILE instead.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${2:-5}"
tool="$build/tools/quillframe"
work="$build/convert-vs-info"
scene="${SCENE:-$work/scene.vex}"
mkdir -p "$work"

# OFF in, OBJ out, every triangle split into four LEVELS times.
subdivide() {
  awk -v levels="$2" '
    function mid(a, b,   k) {
      k = a < b ? a " " b : b " " a
      if (!(k in midpoint)) {
        midpoint[k] = nv
        x[nv] = (x[a] + x[b]) / 2; y[nv] = (y[a] + y[b]) / 2; z[nv] = (z[a] + z[b]) / 2
        nv++
      }
      return midpoint[k]
    }
    !/^#/ && NF { tok[n++] = $0 }
    END {
      split(tok[0], head); first = 1
      if (head[1] == "OFF") { if (length(head) >= 3) { nv = head[2]; nf = head[3] } else { split(tok[1], counts); nv = counts[1]; nf = counts[2]; first = 2 } }
      for (i = 0; i < nv; i++) { split(tok[first + i], p); x[i] = p[1]; y[i] = p[2]; z[i] = p[3] }
      for (i = 0; i < nf; i++) { split(tok[first + nv + i], f); fa[i] = f[2]; fb[i] = f[3]; fc[i] = f[4] }
      for (l = 0; l < levels; l++) {
        delete midpoint; m = 0
        for (i = 0; i < nf; i++) {
          a = fa[i]; b = fb[i]; c = fc[i]; ab = mid(a, b); bc = mid(b, c); ca = mid(c, a)
          na[m] = a; nb[m] = ab; nc[m] = ca; m++
          na[m] = ab; nb[m] = b; nc[m] = bc; m++
          na[m] = ca; nb[m] = bc; nc[m] = c; m++
          na[m] = ab; nb[m] = bc; nc[m] = ca; m++
        }
        nf = m
        for (i = 0; i < nf; i++) { fa[i] = na[i]; fb[i] = nb[i]; fc[i] = nc[i] }
      }
      for (i = 0; i < nv; i++) printf "v %.9g %.9g %.9g\n", x[i], y[i], z[i]
      for (i = 0; i < nf; i++) printf "f %d %d %d\n", fa[i] + 1, fb[i] + 1, fc[i] + 1
    }' "$1" > "$3"
}

if [ ! -f "$scene" ]; then
  "$root/scripts/fetch_test_meshes.sh" "$build/test-meshes" >/dev/null
  cgal="$build/test-meshes/cgal"
  subdivide "$cgal/armadillo.off" 2 "$work/armadillo.obj"
  subdivide "$cgal/fandisk_large.off" 1 "$work/fandisk.obj"
  subdivide "$cgal/bunny00.off" 0 "$work/bunny.obj"
  cp "$build/samples/models/torus.obj" "$build/samples/models/torus.mtl" "$build/samples/models/checker.jpg" "$work/"
  "$tool" encode "$work/armadillo.obj" "$work/fandisk.obj" "$work/bunny.obj" "$work/torus.obj" -o "$scene.part"
  mv "$scene.part" "$scene"
fi

# Wall seconds of one command (its output discarded).
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

info_times=() convert_times=()
for ((i = 0; i < runs; i++)); do
  info_times+=("$(seconds "$tool" info "$scene")")
  convert_times+=("$(seconds "$tool" convert "$scene" -o "$work/$(basename "$scene" .vex).glb")")
done
info=$(printf '%s\n' "${info_times[@]}" | median)
convert=$(printf '%s\n' "${convert_times[@]}" | median)
faces=$("$tool" info "$scene" --json | grep -o '"maxFaces": *[0-9]*' | awk -F: '{ s += $2 } END { print s }')
printf 'scene: %s (%s faces, %s bytes), load average %s\n' "$scene" "$faces" "$(stat -c %s "$scene")" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
printf 'info:    %.3f s (runs: %s)\n' "$info" "${info_times[*]}"
printf 'convert: %.3f s (runs: %s)\n' "$convert" "${convert_times[*]}"
awk -v c="$convert" -v i="$info" 'BEGIN { printf "convert / info: %.2f\n", c / i }'
