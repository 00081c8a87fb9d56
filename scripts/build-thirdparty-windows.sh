#!/usr/bin/env bash
# Builds the libraries of the Windows program from source, as static libraries for 64-bit Windows
# with Debian's mingw-w64 and cmake/mingw-w64-x86_64.cmake:
#
#   FLTK 1.3.8 (with its own png, jpeg and zlib), giflib 5.2.1, libcurl 8.19.0 (HTTP and HTTPS over
#   Windows' Schannel, proxy logins through SSPI, gzip and deflate decoded with FLTK's zlib, nothing
#   else), libsodium 1.0.22.
#
# Usage:
#   bash scripts/build-thirdparty-windows.sh [--thirdparty-dir DIR] [--jobs N]
#
# Sources: with --thirdparty-dir DIR, or PELIDROV_THIRDPARTY_DIR=DIR in the environment (a relative
# DIR is taken from the project's root, e.g. ../shared/thirdparty), the archives are read from that
# folder; otherwise they are fetched from GitHub at the pinned commits below and kept in
# build/thirdparty-win64/downloads/. Either way the commit recorded inside the archive (git archive
# writes it) must be the pinned one.
#
# Cache: each library is installed into
#   build/thirdparty-win64/<name>-<first 16 hex digits of the archive's SHA-256>-r<recipe>/
# with include/ and lib/ below it, and a stamp file written last. A later run that finds the stamp
# does not build that library again. Bump a library's recipe number when the way it is built here
# (or the toolchain file) changes: the old prefix is then simply left behind. A library built against
# another one's files carries that one's folder name in its own, after "-with-" (libcurl is compiled
# against FLTK's zlib), so that it is built again whenever that library is.
#
# Result: build/thirdparty-win64/prefixes.cmake, a CMake cache script naming the four prefixes (in
# CMAKE_PREFIX_PATH and in PELIDROV_WIN64_<NAME>_PREFIX) and the zlib that libcurl was built with
# (ZLIB_INCLUDE_DIR, ZLIB_LIBRARY: FLTK's). Configure the Windows build with it:
#
#   cmake -S . -B build/win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -C build/thirdparty-win64/prefixes.cmake
set -euo pipefail
shopt -s inherit_errexit

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
OUT="$ROOT/build/thirdparty-win64"
TOOLCHAIN="$ROOT/cmake/mingw-w64-x86_64.cmake"
HOST=x86_64-w64-mingw32
CC_WIN="$HOST-gcc-posix"
AR_WIN="$HOST-ar"
RANLIB_WIN="$HOST-ranlib"

# name | archive in the offline folder | GitHub owner/repo | pinned commit | recipe | built against
# (libraries listed before it, whose files it is compiled with)
LIBRARIES=(
  "fltk|fltk-1.3.8.tar.gz|fltk/fltk|3600522ae7d2244b69552458e4d82f869a36067b|1|"
  "giflib|giflib-5.2.1.tar.gz|aosp-mirror/platform_external_giflib|425be06017d7858a70342c9a785ff4709247cfc0|1|"
  "curl|curl-8.19.0.tar.gz|curl/curl|8c908d2d0a6d32abdedda2c52e90bd56ec76c24d|2|fltk"
  "libsodium|libsodium-1.0.22.tar.gz|jedisct1/libsodium|77e1ce5d6dee871c49ef211222ba18ef0c486bda|1|"
)

# The zlib of FLTK's archive, as FLTK installs it: zlib 1.2.11 under its own symbol names (FLTK builds
# it without Z_PREFIX), so libcurl links it as it would any zlib. Its headers sit among FLTK's picture
# readers' headers.
fltk_zlib_include() { printf '%s\n' "$1/include/FL/images"; }
fltk_zlib_library() { printf '%s\n' "$1/lib/libfltk_z.a"; }

THIRDPARTY_DIR=${PELIDROV_THIRDPARTY_DIR:-}
JOBS=$(nproc)

usage() {
  sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d' | sed 's/^# \{0,1\}//'
}

while [ $# -gt 0 ]; do
  case "$1" in
    --thirdparty-dir) THIRDPARTY_DIR=${2:?--thirdparty-dir needs a folder}; shift 2 ;;
    --thirdparty-dir=*) THIRDPARTY_DIR=${1#*=}; shift ;;
    --jobs) JOBS=${2:?--jobs needs a number}; shift 2 ;;
    --jobs=*) JOBS=${1#*=}; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done

if [ -n "$THIRDPARTY_DIR" ]; then
  case "$THIRDPARTY_DIR" in
    /*) ;;
    *) THIRDPARTY_DIR="$ROOT/$THIRDPARTY_DIR" ;;
  esac
  if [ ! -d "$THIRDPARTY_DIR" ]; then
    echo "the third-party folder $THIRDPARTY_DIR does not exist" >&2
    exit 1
  fi
  THIRDPARTY_DIR=$(cd "$THIRDPARTY_DIR" && pwd)
fi

bash "$ROOT/scripts/install-deps.sh"
for tool in "$CC_WIN" "$HOST-g++-posix" "$HOST-windres" "$AR_WIN" cmake make python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing after scripts/install-deps.sh" >&2; exit 1; }
done

# Prefixes named by the caller's environment would become search roots in the toolchain file;
# the libraries must be configured against nothing but the target's own files.
unset CMAKE_PREFIX_PATH PKG_CONFIG_PATH

mkdir -p "$OUT"

# The commit that git archive (and GitHub's archive service) records in the tar's global header.
archive_commit() {
  python3 - "$1" <<'EOF'
import sys, tarfile
with tarfile.open(sys.argv[1]) as tar:
    tar.next()
    print(tar.pax_headers.get("comment", ""))
EOF
}

# Prints the path of the archive for a library, fetching it first when no folder was named.
obtain_archive() {
  local name=$1 file=$2 repo=$3 commit=$4 archive
  if [ -n "$THIRDPARTY_DIR" ]; then
    archive="$THIRDPARTY_DIR/$file"
    [ -f "$archive" ] || { echo "$archive is missing" >&2; return 1; }
  else
    archive="$OUT/downloads/$name-$commit.tar.gz"
    if [ ! -f "$archive" ]; then
      mkdir -p "$OUT/downloads"
      echo "$name: fetching https://github.com/$repo/archive/$commit.tar.gz" >&2
      if ! curl --fail --location --silent --show-error --retry 3 --proto '=https' --tlsv1.2 \
             -o "$archive.part" "https://github.com/$repo/archive/$commit.tar.gz"; then
        rm -f "$archive.part"
        echo "could not fetch $name; offline, name the folder of archives with" \
             "PELIDROV_THIRDPARTY_DIR or --thirdparty-dir" >&2
        return 1
      fi
      mv "$archive.part" "$archive" || return 1
    fi
  fi
  local found
  found=$(archive_commit "$archive") || { echo "$archive is not a readable tar.gz" >&2; return 1; }
  if [ "$found" != "$commit" ]; then
    echo "$archive holds commit '${found:-unknown}', not the pinned $commit" >&2
    return 1
  fi
  printf '%s\n' "$archive"
}

# Each build_<name> gets the unpacked source folder and the install prefix.

# Configures a CMake project for Windows with the toolchain, static and in release mode, with the
# project's own options after the prefix; builds it and installs it into the prefix.
cmake_cross_build() {
  local src=$1 prefix=$2
  shift 2
  cmake -S "$src" -B "$src/_build" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    "$@"
  cmake --build "$src/_build" -j "$JOBS"
  cmake --install "$src/_build"
}

build_fltk() {
  local src=$1 prefix=$2
  # The tests, examples and documentation are not needed, and fluid cannot run on this machine anyway
  # (FLTK leaves it out when cross compiling). OpenGL is not used by the program.
  cmake_cross_build "$src" "$prefix" \
    -DOPTION_BUILD_SHARED_LIBS=OFF \
    -DFLTK_BUILD_TEST=OFF \
    -DFLTK_BUILD_EXAMPLES=OFF \
    -DOPTION_BUILD_HTML_DOCUMENTATION=OFF \
    -DOPTION_BUILD_PDF_DOCUMENTATION=OFF \
    -DOPTION_USE_GL=OFF \
    -DOPTION_USE_SYSTEM_ZLIB=OFF \
    -DOPTION_USE_SYSTEM_LIBJPEG=OFF \
    -DOPTION_USE_SYSTEM_LIBPNG=OFF
}

build_giflib() {
  local src=$1 prefix=$2 objects=() c
  # giflib's Makefile builds a Unix shared library and the utilities; the static library is just
  # these files. quantize.c (GifQuantizeBuffer, declared in gif_lib.h) is in it too.
  for c in dgif_lib.c egif_lib.c gifalloc.c gif_err.c gif_font.c gif_hash.c \
           openbsd-reallocarray.c quantize.c; do
    [ -f "$src/$c" ] || continue
    objects+=("$src/${c%.c}.o")
    echo "$CC_WIN -c $c" >&2
    "$CC_WIN" -std=gnu99 -O2 -Wall -Wno-format-truncation -DNDEBUG -c "$src/$c" -o "$src/${c%.c}.o"
  done
  mkdir -p "$prefix/include" "$prefix/lib"
  rm -f "$prefix/lib/libgif.a"
  "$AR_WIN" rcs "$prefix/lib/libgif.a" "${objects[@]}"
  "$RANLIB_WIN" "$prefix/lib/libgif.a"
  install -m 644 "$src/gif_lib.h" "$prefix/include/gif_lib.h"
  install -m 644 "$src/COPYING" "$prefix/COPYING.giflib"
}

build_curl() {
  local src=$1 prefix=$2 fltk zlib_include zlib_library
  fltk=$(prefix_of fltk)
  zlib_include=$(fltk_zlib_include "$fltk")
  zlib_library=$(fltk_zlib_library "$fltk")
  # libcurl calls zlib by its own names; a zlib built with a prefix on its names would leave them
  # unresolved only when the program is linked.
  local defined symbol
  defined=$("$HOST-nm" -g --defined-only "$zlib_library")
  for symbol in inflateInit2_ inflate inflateEnd zlibVersion; do
    if ! grep -q " T $symbol\$" <<<"$defined"; then
      echo "$zlib_library does not define $symbol: libcurl cannot decode gzip with it" >&2
      return 1
    fi
  done
  # Only what the program's downloads use: HTTP and HTTPS through Schannel with the system's own
  # certificate store (so no CA bundle); proxies and their logins through SSPI, which answers NTLM and
  # Negotiate with the signed-in user's own logon; gzip and deflate decoded with FLTK's zlib, so a
  # server that compresses everything still serves the catalogue. No brotli, zstd or HTTP/2 libraries,
  # no IDN, no other protocols. ENABLE_UNICODE makes libcurl take file names as UTF-8 and call the wide
  # Windows functions, as the rest of the program does.
  cmake_cross_build "$src" "$prefix" \
    -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_STATIC_LIBS=ON \
    -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF \
    -DBUILD_EXAMPLES=OFF \
    -DBUILD_LIBCURL_DOCS=OFF \
    -DBUILD_MISC_DOCS=OFF \
    -DENABLE_CURL_MANUAL=OFF \
    -DCURL_USE_PKGCONFIG=OFF \
    -DHTTP_ONLY=ON \
    -DCURL_USE_SCHANNEL=ON \
    -DCURL_USE_OPENSSL=OFF \
    -DCURL_CA_BUNDLE=none \
    -DCURL_CA_PATH=none \
    -DCURL_WINDOWS_SSPI=ON \
    -DCURL_DISABLE_NTLM=OFF \
    -DCURL_DISABLE_NEGOTIATE_AUTH=OFF \
    -DCURL_ZLIB=ON \
    -DZLIB_INCLUDE_DIR="$zlib_include" \
    -DZLIB_LIBRARY="$zlib_library" \
    -DCURL_BROTLI=OFF \
    -DCURL_ZSTD=OFF \
    -DUSE_NGHTTP2=OFF \
    -DUSE_LIBIDN2=OFF \
    -DUSE_WIN32_IDN=OFF \
    -DCURL_USE_LIBPSL=OFF \
    -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBSSH=OFF \
    -DCURL_USE_GSSAPI=OFF \
    -DUSE_WIN32_LDAP=OFF \
    -DENABLE_UNICODE=ON
  # What libcurl was configured with, read back: the program relies on each of these.
  local config="$src/_build/lib/curl_config.h" needed
  for needed in HAVE_LIBZ USE_WINDOWS_SSPI USE_SCHANNEL; do
    grep -q "^#define $needed 1" "$config" || { echo "libcurl was configured without $needed" >&2; return 1; }
  done
  for needed in CURL_DISABLE_NTLM CURL_DISABLE_NEGOTIATE_AUTH; do
    ! grep -q "^#define $needed 1" "$config" || { echo "libcurl was configured with $needed" >&2; return 1; }
  done
  echo "curl: configured with zlib ($zlib_library), SSPI (NTLM, Negotiate) and Schannel"
}

build_libsodium() {
  local src=$1 prefix=$2
  # The full library: the program uses Ed25519 signatures, BLAKE2b, SHA-256 and the base64 decoder,
  # several of which --enable-minimal leaves out.
  (
    cd "$src"
    ./configure --host="$HOST" --prefix="$prefix" \
      --disable-shared --enable-static --disable-dependency-tracking \
      CC="$CC_WIN"
    make -j "$JOBS"
    make install
  )
  rm -f "$prefix"/lib/*.la
  # Only the static library exists, so whoever reads the .pc file compiles against it as such.
  sed -i 's|^Cflags: \(.*\)$|Cflags: \1 -DSODIUM_STATIC|' "$prefix/lib/pkgconfig/libsodium.pc"
}

# The install prefix of a library listed earlier in this run.
declare -A PREFIX_OF=()
prefix_of() {
  [ -n "${PREFIX_OF[$1]:-}" ] || { echo "$1 is needed before it is built" >&2; return 1; }
  printf '%s\n' "${PREFIX_OF[$1]}"
}

PREFIXES=()
CACHED=()
BUILT=()
started_all=$SECONDS
for entry in "${LIBRARIES[@]}"; do
  IFS='|' read -r name file repo commit recipe against <<<"$entry"
  archive=$(obtain_archive "$name" "$file" "$repo" "$commit")
  sha=$(sha256sum "$archive" | cut -c1-16)
  key="$name-$sha-r$recipe"
  for other in $against; do
    key="$key-with-$(basename "$(prefix_of "$other")")"
  done
  prefix="$OUT/$key"
  stamp="$prefix/.pelidrov-thirdparty-stamp"
  PREFIXES+=("$name|$prefix")
  PREFIX_OF[$name]=$prefix

  if [ -f "$stamp" ]; then
    CACHED+=("$name")
    continue
  fi

  started=$SECONDS
  echo "$name: building from $archive into ${prefix#"$ROOT"/}"
  # A prefix without a stamp is what an interrupted run left: start it over.
  rm -rf "$prefix"
  src="$OUT/src/$key"
  rm -rf "$src"
  mkdir -p "$src"
  tar -xzf "$archive" -C "$src" --strip-components=1
  "build_$name" "$src" "$prefix"

  # Written last: its presence means the prefix is complete.
  {
    echo "library=$name"
    echo "archive=$(basename "$archive")"
    echo "sha256=$(sha256sum "$archive" | cut -d' ' -f1)"
    echo "commit=$commit"
    echo "recipe=$recipe"
    for other in $against; do echo "built-against=$(prefix_of "$other")"; done
    echo "compiler=$("$CC_WIN" --version | head -n1)"
    echo "built=$(date -u +%Y-%m-%dT%H:%M:%SZ)"
  } >"$stamp.part"
  mv "$stamp.part" "$stamp"
  rm -rf "$src"
  BUILT+=("$name")
  echo "$name: built in $((SECONDS - started)) s"
done
rmdir "$OUT/src" 2>/dev/null || true

{
  echo "# Written by scripts/build-thirdparty-windows.sh: the static Windows x64 libraries it built."
  echo "# Use as a cache script together with the toolchain file, which makes these prefixes search roots:"
  echo "#   cmake -S . -B build/win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \\"
  echo "#         -C build/thirdparty-win64/prefixes.cmake"
  all=""
  for p in "${PREFIXES[@]}"; do
    IFS='|' read -r name prefix <<<"$p"
    var="PELIDROV_WIN64_$(echo "$name" | tr '[:lower:]' '[:upper:]')_PREFIX"
    echo "set($var \"$prefix\" CACHE PATH \"Static Windows x64 $name (include/, lib/)\" FORCE)"
    all="${all:+$all;}$prefix"
  done
  echo "set(CMAKE_PREFIX_PATH \"$all\" CACHE STRING \"Static Windows x64 third-party libraries\" FORCE)"
  # A build folder configured before keeps the libcurl package it found then: name this one's, so
  # that a libcurl built again (with zlib, for one) is taken up.
  echo "set(CURL_DIR \"$(prefix_of curl)/lib/cmake/CURL\" CACHE PATH \"libcurl's CMake package\" FORCE)"
  # libcurl's package configuration looks for the zlib it was built with; it is FLTK's, which no
  # search by zlib's usual names finds.
  fltk=$(prefix_of fltk)
  echo "set(ZLIB_INCLUDE_DIR \"$(fltk_zlib_include "$fltk")\" CACHE PATH" \
       "\"zlib's headers: FLTK's, which libcurl was built with\" FORCE)"
  echo "set(ZLIB_LIBRARY \"$(fltk_zlib_library "$fltk")\" CACHE FILEPATH" \
       "\"zlib: FLTK's, which libcurl decodes gzip and deflate with\" FORCE)"
} >"$OUT/prefixes.cmake.part"
mv "$OUT/prefixes.cmake.part" "$OUT/prefixes.cmake"

if [ ${#BUILT[@]} -eq 0 ]; then
  echo "Windows x64 libraries ${CACHED[*]}: already built (stamps found), nothing to do;" \
       "configure with -C ${OUT#"$ROOT"/}/prefixes.cmake"
else
  echo "Windows x64 libraries built: ${BUILT[*]} in $((SECONDS - started_all)) s${CACHED[*]:+; already built: ${CACHED[*]}};" \
       "configure with -C ${OUT#"$ROOT"/}/prefixes.cmake"
fi
