#!/usr/bin/env bash
# Installs the compiler, CMake and every library the project needs, when missing.
# Works on a fresh Debian 12 system, even a minimal one.
set -euo pipefail

PACKAGES=(
  g++ make cmake pkg-config python3
  libgtest-dev libgmock-dev libbenchmark-dev
  libjpeg62-turbo-dev nlohmann-json3-dev libdraco-dev
  libcurl4-openssl-dev ca-certificates
  libtinygltf-dev libstb-dev
  clang llvm libclang-rt-14-dev libfuzzer-14-dev
  libopenmesh-dev
  libassimp-dev assimp-testmodels libmeshoptimizer-dev draco libstb-dev
)

# The browser viewer (scripts/build_viewer.sh) compiles the reader with
# emscripten and its tests drive chromium. QF_NO_VIEWER=1 leaves them out.
if [ "${QF_NO_VIEWER:-0}" != 1 ]; then
  PACKAGES+=(emscripten chromium)
fi

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The glTF validator the test command runs is an npm package: it needs node
# and npm (an image may bring its own node, which Debian's npm would clash with).
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "setup: installing nodejs npm"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends nodejs npm
fi
