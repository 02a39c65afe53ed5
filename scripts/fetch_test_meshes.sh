#!/usr/bin/env bash
# fetch_test_meshes.sh DIR: puts the .off meshes of Debian's libcgal-demo
# (its data.tar.gz) under DIR/cgal, unless they are there already. The
# package is only downloaded and unpacked, never installed.
set -euo pipefail
dir="${1:?usage: fetch_test_meshes.sh DIR}"
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
if [ -f "$dir/cgal/.complete" ]; then exit 0; fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
if ! apt-get download libcgal-demo >/dev/null 2>&1; then
  # The package lists may be missing on a fresh machine.
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  apt-get download libcgal-demo >/dev/null
fi
dpkg-deb -x libcgal-demo_*.deb unpacked
tar -xzf unpacked/usr/share/doc/libcgal-dev/data.tar.gz --wildcards '*/meshes/*.off'
rm -rf "$dir/cgal"
mkdir -p "$dir/cgal"
find . -path '*/meshes/*.off' -exec cp {} "$dir/cgal/" \;
touch "$dir/cgal/.complete"
echo "fetch_test_meshes: $(ls "$dir/cgal" | wc -l) meshes in $dir/cgal"
