#!/usr/bin/env bash
# Builds the project and runs every test: the unit and end-to-end tests in a normal build, again
# under AddressSanitizer + UndefinedBehaviorSanitizer, the download engine's tests under
# ThreadSanitizer, the Windows program cross-built and tested under Wine, and the catalogue reader's fuzz
# target for 60 seconds. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
passed=0
failed=0
summary() {
    local out=$1 line
    line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$out" | tail -n 1 || true)
    if [ -n "$line" ]; then
        local f t
        f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
        t=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
        passed=$((passed + t - f))
        failed=$((failed + f))
    fi
}
# build DIR [--target T] -- CMAKE_OPTIONS...
build() {
    local dir=$1 target=()
    shift
    if [ "${1:-}" = "--target" ]; then target=(--target "$2"); shift 2; fi
    cmake -S . -B "build/$dir" "$@" >"build/$dir.configure.log" 2>&1 || { cat "build/$dir.configure.log"; return 1; }
    cmake --build "build/$dir" -j"$jobs" "${target[@]}"
}
run_ctest() {
    local dir=$1
    shift
    local out="build/$dir.ctest.log"
    local rc=0
    ctest --test-dir "build/$dir" --output-on-failure "$@" 2>&1 | tee "$out" || rc=$?
    summary "$out"
    return $rc
}

mkdir -p build
status=0

echo "== normal build: all tests"
build normal -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELIDROV_SANITIZE= -DPELIDROV_BENCH=ON
run_ctest normal || status=1

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: unit and end-to-end tests"
build asan -DCMAKE_BUILD_TYPE=Debug "-DPELIDROV_SANITIZE=address,undefined" -DPELIDROV_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest asan || status=1

echo "== ThreadSanitizer: download engine and checksum tests"
build tsan -DCMAKE_BUILD_TYPE=Debug -DPELIDROV_SANITIZE=thread -DPELIDROV_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_ctest tsan -L 'download|trust|log' || status=1

# The Windows libraries are built from their source archives: from the folder PELIDROV_THIRDPARTY_DIR
# names, from ../shared/thirdparty beside the project, or fetched from GitHub.
windows_sources_reachable() {
    [ -n "${PELIDROV_THIRDPARTY_DIR:-}" ] || [ -d ../shared/thirdparty ] ||
        curl -fsI --max-time 15 https://github.com >/dev/null 2>&1
}
if windows_sources_reachable; then
    echo "== Windows: the program cross-built with mingw-w64, its tests under Wine"
    bash scripts/build-windows.sh
    # A new Wine prefix boots once before the tests, so that no test pays for it.
    build/windows/wine-run.sh wineboot -i >/dev/null 2>&1 || true
    run_ctest windows -L windows || status=1
else
    echo "== Windows: SKIPPED, no source archives for its libraries: set PELIDROV_THIRDPARTY_DIR to their"
    echo "   folder (see scripts/build-thirdparty-windows.sh) or allow this machine to reach github.com"
fi

echo "== fuzzing the catalogue reader for 60 seconds"
CC=clang CXX=clang++ build fuzz --target xml_fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELIDROV_SANITIZE= -DPELIDROV_FUZZ=ON -DPELIDROV_BENCH=OFF
if bash tests/fuzz/run-fuzz.sh build/fuzz 60; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
    status=1
fi

echo
echo "all builds: $passed passed, $failed failed"
exit $status
