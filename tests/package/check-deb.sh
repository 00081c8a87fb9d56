#!/usr/bin/env bash
# Builds the Debian package of a build tree with cpack and checks it as a user would receive it:
# exactly the program, catalogue-dump, the desktop entry and the icon, owned by root and without
# debugging information; a Depends line naming the package of every shared library the binaries
# load; and, once unpacked, a catalogue-dump that runs and reads a catalogue.
#
# usage: check-deb.sh CPACK BUILD_DIR SCRATCH_PARENT VERSION SOURCE_DIR
# Each run works in a folder of its own under SCRATCH_PARENT, removed when every check holds and kept
# for a look when one fails.
set -euo pipefail

cpack=$1 build=$2 scratch_parent=$3 version=$4 source=$5
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

mkdir -p "$scratch_parent"
scratch=$(mktemp -d "$scratch_parent/run.XXXXXX")
mkdir -p "$scratch/out" "$scratch/root"

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 || {
    cat "$scratch/cpack.log" >&2
    echo "FAIL: cpack -G DEB failed" >&2
    exit 1
}

arch=$(dpkg --print-architecture)
deb="$scratch/out/pelidrov-downloader_${version}_${arch}.deb"
if [ ! -f "$deb" ]; then
    echo "FAIL: no $(basename "$deb") in the output folder; it holds:" >&2
    ls -la "$scratch/out" >&2
    exit 1
fi

# --- control fields -------------------------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "pelidrov-downloader" ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the project's is $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)', not $arch"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer is not 'Name <address>': '$(field Maintainer)'"
description=$(field Description)
[ -n "$description" ] || fail "no Description"
grep -qi "pelidrov" <<<"$description" || fail "Description does not describe the program: $description"
# CPack's placeholder, used when a project sets no description of its own.
grep -q "DESCRIPTION_FILE\|generic description" <<<"$description" && fail "Description is CPack's placeholder"

depends=$(field Depends)
echo "Depends: $depends"
# The package names in Depends, without versions or architectures.
mapfile -t depends_names < <(tr ',|' '\n\n' <<<"$depends" | sed -E 's/^ *([^ (:]+).*/\1/' | grep -v '^$')
# depends_on NAME: whether Depends names that package (or its renamed 64-bit-time build, NAMEt64).
depends_on() {
    local name
    for name in "${depends_names[@]}"; do
        [ "$name" = "$1" ] || [ "$name" = "${1}t64" ] && return 0
    done
    return 1
}
# The libraries the program is built on, by the names Debian gives their runtime packages.
for wanted in libc6 libstdc++6 libfltk1.3 libcurl4 libgif7 libsodium23 libssl3 libx11-6; do
    depends_on "$wanted" || fail "Depends does not name $wanted"
done

# --- contents -------------------------------------------------------------------------------------
contents=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ { print $6 }' <<<"$contents" | sort)
expected=$(printf '%s\n' ./usr/bin/PelidrovDownloader ./usr/bin/catalogue-dump \
                          ./usr/share/applications/PelidrovDownloader.desktop \
                          ./usr/share/icons/hicolor/64x64/apps/PelidrovDownloader.png | sort)
if [ "$files" != "$expected" ]; then
    fail "the package holds other files than the program, catalogue-dump, the desktop entry and the icon"
    diff <(echo "$expected") <(echo "$files") >&2 || true
fi
awk '$2 != "root/root" { print "FAIL: not owned by root: " $6; bad = 1 } END { exit bad }' <<<"$contents" >&2 \
    || failures=$((failures + 1))
for program in PelidrovDownloader catalogue-dump; do
    mode=$(awk -v f="./usr/bin/$program" '$6 == f { print $1 }' <<<"$contents")
    [ "$mode" = "-rwxr-xr-x" ] || fail "/usr/bin/$program has mode '$mode'"
done

# --- unpacked --------------------------------------------------------------------------------------
dpkg-deb -x "$deb" "$scratch/root"
bin="$scratch/root/usr/bin"
share="$scratch/root/usr/share"

# Every shared library a binary needs must come from a package that Depends names: the owner of the
# library file on this machine, as dpkg knows it.
for program in PelidrovDownloader catalogue-dump; do
    [ -x "$bin/$program" ] || { fail "$program is not unpacked as an executable"; continue; }
    if readelf -S "$bin/$program" | grep -q '\.debug_info'; then
        fail "$program carries debugging information"
    fi
    missing_libs=$(ldd "$bin/$program" | grep 'not found' || true)
    [ -z "$missing_libs" ] || fail "$program needs libraries that are not found: $missing_libs"
    mapfile -t needed < <(readelf -d "$bin/$program" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p')
    [ ${#needed[@]} -gt 0 ] || fail "$program lists no shared libraries; is it a dynamic executable?"
    for soname in "${needed[@]}"; do
        owners=$(dpkg -S "*/$soname" 2>/dev/null | grep -v '^diversion' | sed -E 's/^([^:,]+).*/\1/' | sort -u || true)
        [ -n "$owners" ] || { fail "$program needs $soname, which no installed package holds"; continue; }
        ok=0
        for owner in $owners; do
            depends_on "$owner" && ok=1
        done
        [ $ok = 1 ] || fail "$program needs $soname from $(echo $owners), which Depends does not name"
    done
done

desktop="$share/applications/PelidrovDownloader.desktop"
if [ -f "$desktop" ]; then
    cmp -s "$desktop" "$source/resources/PelidrovDownloader.desktop" || fail "the desktop entry differs from resources/"
    exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
    [ -n "$exec_name" ] && [ -x "$bin/$exec_name" ] || fail "the desktop entry starts '$exec_name', which is not in /usr/bin"
    icon_name=$(sed -n 's/^Icon=//p' "$desktop")
    [ -f "$share/icons/hicolor/64x64/apps/$icon_name.png" ] || fail "the desktop entry's icon '$icon_name' is not installed"
fi
icon="$share/icons/hicolor/64x64/apps/PelidrovDownloader.png"
if [ -f "$icon" ]; then
    [ "$(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "the icon is not a PNG file"
    cmp -s "$icon" "$source/resources/icon.png" || fail "the icon differs from resources/icon.png"
fi

# The unpacked catalogue-dump reads a catalogue as the one in the build tree does.
cat >"$scratch/Update.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<SorvanticUpdater>
  <PelidrovDTF>
    <Version Major="9" Minor="0" Release="2" Build="15">
      <Full CPU="x64" Link="http://h/9.0.2.15/x64.exe"/>
      <Full CPU="x86" Link="http://h/9.0.2.15/x86.exe"/>
      <Demo CPU="x64" Link="http://h/9.0.2.15/demo.exe"/>
    </Version>
  </PelidrovDTF>
</SorvanticUpdater>
XML
expected_dump=$(printf 'entry\t0\t9.0.2.15\tFull\tx64\thttp://h/9.0.2.15/x64.exe\nentry\t1\t9.0.2.15\tFull\tx32\thttp://h/9.0.2.15/x86.exe\nentry\t2\t9.0.2.15\tDemo\tx64\thttp://h/9.0.2.15/demo.exe\nlist x64\tPelidrov x64 V 9.0.2.15\nlist x32\tPelidrov x32 V 9.0.2.15')
if [ -x "$bin/catalogue-dump" ]; then
    dump_rc=0
    dump=$("$bin/catalogue-dump" "$scratch/Update.xml" 2>"$scratch/dump.err") || dump_rc=$?
    [ $dump_rc = 0 ] || fail "the unpacked catalogue-dump exits $dump_rc: $(cat "$scratch/dump.err")"
    if [ "$dump" != "$expected_dump" ]; then
        fail "the unpacked catalogue-dump prints something else"
        diff <(echo "$expected_dump") <(echo "$dump") >&2 || true
    fi
fi

if [ $failures -gt 0 ]; then
    echo "$failures check(s) of $(basename "$deb") failed; the package and its unpacked files are in $scratch" >&2
    exit 1
fi
rm -rf "$scratch"
echo "$(basename "$deb"): contents, dependencies and the unpacked catalogue-dump are as they should be"
