# Cross build for 64-bit Windows with Debian's mingw-w64 (packages g++-mingw-w64-x86-64-posix and
# mingw-w64-tools):
#
#   cmake -S . -B build/win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -C build/thirdparty-win64/prefixes.cmake
#
# The "-posix" compilers use winpthreads, which is what gives std::thread and std::mutex to the
# program; the "-win32" ones have neither in GCC 12.
#
# Every executable is linked with -static: libgcc, libstdc++ and winpthread go into the .exe, so it
# runs on a Windows machine that has only the system's own DLLs.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PELIDROV_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER   ${PELIDROV_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PELIDROV_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER  ${PELIDROV_MINGW_TRIPLET}-windres)
# ar, ranlib, nm, objdump and strip are found by CMake from the compiler's "x86_64-w64-mingw32-" prefix.

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# find_* looks for libraries, headers and packages only in the target's trees, never in the build
# machine's /usr: a Linux libgif.a found by mistake would only fail at link time, far from the cause.
# Programs (code generators, windres, wine) are the build machine's.
#
# Re-rooting would turn a CMAKE_PREFIX_PATH entry such as /work/x/prefix into
# /usr/x86_64-w64-mingw32/work/x/prefix; an entry that is itself a root is searched as it is. So every
# prefix named on the command line (-DCMAKE_PREFIX_PATH=..., or the cache script
# build/thirdparty-win64/prefixes.cmake through -C) or in the environment becomes a root too.
# Prefixes appended later, inside a CMakeLists.txt, are not seen here: name them before configuring.
set(CMAKE_FIND_ROOT_PATH /usr/${PELIDROV_MINGW_TRIPLET})
list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
if(DEFINED ENV{CMAKE_PREFIX_PATH})
  string(REPLACE ":" ";" _pelidrov_env_prefixes "$ENV{CMAKE_PREFIX_PATH}")
  list(APPEND CMAKE_FIND_ROOT_PATH ${_pelidrov_env_prefixes})
  unset(_pelidrov_env_prefixes)
endif()
# This file is read again for every project() and try_compile(); keep the list from growing.
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config (libsodium ships a .pc file) must not answer with the build machine's packages.
# FindPkgConfig still adds <prefix>/lib/pkgconfig for each CMAKE_PREFIX_PATH entry in front of this.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/${PELIDROV_MINGW_TRIPLET}/lib/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

