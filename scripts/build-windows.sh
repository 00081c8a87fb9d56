#!/usr/bin/env bash
# Builds the Windows program: build/windows/PelidrovDownloader.exe for 64-bit Windows, one statically
# linked GUI executable that needs nothing but Windows' own DLLs. Cross-built with Debian's mingw-w64
# against FLTK, giflib, libcurl (Schannel) and libsodium built from source (cached; see
# scripts/build-thirdparty-windows.sh). Installs what it needs first.
#
# Usage: bash scripts/build-windows.sh [CMAKE_OPTIONS...]
#   e.g. -DPELIDROV_UPDATE_HOST=updates.example.com -DPELIDROV_UPDATE_SCHEME=https -DPELIDROV_CATALOGUE_KEY=RW...
#
# Offline, the libraries' source archives come from the folder PELIDROV_THIRDPARTY_DIR names; when it
# is not set and ../shared/thirdparty exists beside the project, that folder is used. Otherwise they
# are fetched from upstream at their pinned commits.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
if [ -z "${PELIDROV_THIRDPARTY_DIR:-}" ] && [ -d ../shared/thirdparty ]; then
    export PELIDROV_THIRDPARTY_DIR=../shared/thirdparty
fi
bash scripts/build-thirdparty-windows.sh

cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -C build/thirdparty-win64/prefixes.cmake -DCMAKE_BUILD_TYPE=Release -DPELIDROV_BENCH=OFF "$@" \
    >build/windows.configure.log 2>&1 || { cat build/windows.configure.log; exit 1; }
cmake --build build/windows -j"$(nproc)"
echo "built build/windows/PelidrovDownloader.exe"
