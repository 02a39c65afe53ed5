#!/usr/bin/env bash
# test_install.sh BUILD_DIR: installs the build into a temporary prefix and
# builds and runs the examples against it: read_scene.cpp once through
# CMake's find_package(Quillframe) and once through pkg-config, and
# read_scene.py through ctypes; each must list the bundled sample's objects.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "$1" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/qf-install.XXXXXX")"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
sample="$build/samples/sample.vex"

cmake --install "$build" --prefix "$prefix" >/dev/null
lib="$(find "$prefix" -name 'libquillframe.so' | head -n 1)"
[ -n "$lib" ] || { echo "test_install: no libquillframe.so installed" >&2; exit 1; }

check() {  # name, output file: the sample's objects are listed
  if ! grep -q '^mesh 0 (umf): ' "$2"; then
    echo "test_install: $1 printed no objects:" >&2; cat "$2" >&2; exit 1
  fi
  echo "test_install: $1 ok ($(grep -c '^mesh [0-9]* (' "$2") objects)"
}

cmake -S "$root/examples" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
LD_LIBRARY_PATH="$(dirname "$lib")" "$work/cmake/read_scene" "$sample" >"$work/cmake.out"
check "find_package(Quillframe)" "$work/cmake.out"

export PKG_CONFIG_PATH="$(dirname "$lib")/pkgconfig"
# shellcheck disable=SC2046
c++ -std=c++17 "$root/examples/read_scene.cpp" -o "$work/read_scene_pc" $(pkg-config --cflags --libs quillframe)
LD_LIBRARY_PATH="$(dirname "$lib")" "$work/read_scene_pc" "$sample" >"$work/pc.out"
check "pkg-config quillframe" "$work/pc.out"
cmp -s "$work/cmake.out" "$work/pc.out" || { echo "test_install: the two builds disagree" >&2; exit 1; }

python3 "$root/examples/read_scene.py" "$sample" "$lib" >"$work/py.out"
check "ctypes" "$work/py.out"
cmp -s "$work/cmake.out" "$work/py.out" || { echo "test_install: ctypes and C++ disagree" >&2; diff "$work/cmake.out" "$work/py.out" >&2; exit 1; }

"$prefix/bin/quillframe" info "$sample" >/dev/null
echo "test_install: installed quillframe runs"
