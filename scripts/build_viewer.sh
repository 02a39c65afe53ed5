#!/usr/bin/env bash
# build_viewer.sh [DIR]: builds the browser viewer into DIR (default
# build-wasm/): the reader compiled to WebAssembly with emscripten, libjpeg
# for it from Debian's libjpeg-turbo source, and the page's script bundled
# with three.js by esbuild. The site lands in DIR/site (index.html,
# viewer.js, worker.js, quillframe.js, quillframe.wasm); `quillframe view`
# serves it and `quillframe view --export` copies it.
# Needs the packages emscripten and chromium (installed here when missing)
# and npm (three, esbuild, playwright-core go into DIR/npm, never global).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$(mkdir -p "${1:-$root/build-wasm}" && cd "${1:-$root/build-wasm}" && pwd)"
jobs="${QF_JOBS:-6}"
export NODE_PATH=/usr/share/nodejs   # emscripten's tools with this node

need=()
command -v emcc >/dev/null || need+=(emscripten)
command -v npm >/dev/null || need+=(npm)
[ -x /usr/bin/chromium ] || need+=(chromium)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get install -y "${need[@]}"
fi

# libjpeg for WebAssembly: Debian's libjpeg-turbo source, fetched through a
# private apt source list (the system's apt configuration is left alone).
jpeg="$out/jpeg"
if [ ! -f "$jpeg/lib/libjpeg.a" ]; then
  src="$out/jpeg-src"
  mkdir -p "$src/etc" "$src/lists/partial" "$src/cache"
  cat > "$src/etc/src.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  apt=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$src/etc" -o Dir::State::Lists="$src/lists"
       -o Dir::Cache="$src/cache")
  if ! ls "$src"/libjpeg-turbo_*.orig.tar.gz >/dev/null 2>&1; then
    apt-get "${apt[@]}" update >/dev/null
    (cd "$src" && apt-get "${apt[@]}" source --download-only libjpeg-turbo >/dev/null)
  fi
  tarball="$(ls "$src"/libjpeg-turbo_*.orig.tar.gz | head -1)"
  rm -rf "$src/tree" && mkdir -p "$src/tree"
  tar xzf "$tarball" -C "$src/tree" --strip-components=1
  # Type sizes are given: the compile checks do not work under emscripten.
  emcmake cmake -S "$src/tree" -B "$out/jpeg-build" -DCMAKE_BUILD_TYPE=Release -DENABLE_SHARED=OFF \
    -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF \
    -DHAVE_SIZE_T=TRUE -DSIZE_T=4 -DHAVE_UNSIGNED_LONG=TRUE -DUNSIGNED_LONG=4 >/dev/null
  cmake --build "$out/jpeg-build" -j "$jobs" --target jpeg-static >/dev/null
  mkdir -p "$jpeg/include" "$jpeg/lib"
  cp "$src/tree"/{jpeglib.h,jmorecfg.h,jerror.h} "$out/jpeg-build/jconfig.h" "$jpeg/include/"
  cp "$out/jpeg-build/libjpeg.a" "$jpeg/lib/"
fi

# The module.
emcmake cmake -S "$root/viewer/wasm" -B "$out/module" -DCMAKE_BUILD_TYPE=Release -DQF_JPEG_DIR="$jpeg" >/dev/null
cmake --build "$out/module" -j "$jobs"

# npm packages, pinned by the lock file npm writes in DIR/npm.
npmdir="$out/npm"
mkdir -p "$npmdir"
[ -f "$npmdir/package.json" ] || echo '{"name": "quillframe-viewer-build", "private": true}' > "$npmdir/package.json"
if [ ! -d "$npmdir/node_modules/three" ] || [ ! -d "$npmdir/node_modules/esbuild" ] ||
   [ ! -d "$npmdir/node_modules/playwright-core" ]; then
  (cd "$npmdir" && npm install --no-audit --no-fund three esbuild playwright-core >/dev/null)
fi

# The site.
site="$out/site"
mkdir -p "$site"
cp "$root/viewer/web/index.html" "$root/viewer/web/worker.js" "$out/module/quillframe.js" \
   "$out/module/quillframe.wasm" "$site/"
NODE_PATH="$npmdir/node_modules" "$npmdir/node_modules/.bin/esbuild" "$root/viewer/web/viewer.js" --bundle \
  --minify --format=iife --target=es2020 --outfile="$site/viewer.js" --log-level=warning \
  --alias:three="$npmdir/node_modules/three"
gz=$(cat "$site/quillframe.wasm" "$site/quillframe.js" "$site/viewer.js" "$site/worker.js" | gzip -9 | wc -c)
echo "viewer: $site (module + scripts: $gz bytes with gzip)"
