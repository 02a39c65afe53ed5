#!/usr/bin/env bash
# gltf_validate.sh [--allow-none] DIR: runs the Khronos glTF validator (npm
# package gltf-validator, installed on first use into DIR/../.gltf-validator)
# over every .gltf and .glb under DIR. Fails when any has an error, or when
# DIR holds none (the tests that write glTF did not run) unless --allow-none.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
allow_none=0
if [ "${1:-}" = "--allow-none" ]; then allow_none=1; shift; fi
dir="$(cd "$1" 2>/dev/null && pwd || echo "$1")"
cache="$(dirname "$dir")/.gltf-validator"
version="2.0.0-dev.3.10"

if [ ! -f "$cache/node_modules/gltf-validator/package.json" ]; then
  echo "gltf_validate: installing gltf-validator $version into $cache" >&2
  mkdir -p "$cache"
  npm install --prefix "$cache" "gltf-validator@$version" --no-audit --no-fund --loglevel=error >/dev/null
fi

mapfile -t files < <(find "$dir" -type f \( -name '*.gltf' -o -name '*.glb' \) 2>/dev/null | sort)
if [ ${#files[@]} -eq 0 ]; then
  [ $allow_none -eq 1 ] && exit 0
  echo "gltf_validate: no .gltf or .glb files under $dir" >&2
  exit 1
fi
node "$root/scripts/gltf_validate.js" "$cache" "${files[@]}"
