#!/usr/bin/env bash
# The demo: builds PelidrovDownloader against a catalogue server on 127.0.0.1:8431, serves the bundled
# demo catalogue and sample setup program there (at about 3 MB/s, so the transfer can be watched), and
# runs the program.
#
#   bash scripts/demo.sh [SHOTS_FOLDER]
#
# With a display ($DISPLAY set) the program is yours to use. Without one it runs on a virtual display
# (Xvfb with openbox), walks through a download and install with synthetic input, and saves screenshots
# of each step into SHOTS_FOLDER (default ./demo-shots).
#
# Environment: PELIDROV_DEMO_RATE (bytes per second, default 3000000), PELIDROV_DEMO_SETUP_MB (size of
# each served setup file, default 18), PELIDROV_SAMPLE_SECONDS (how long the sample installer shows, 3).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PORT=8431
RATE=${PELIDROV_DEMO_RATE:-3000000}
SETUP_MB=${PELIDROV_DEMO_SETUP_MB:-18}
SHOTS=${1:-./demo-shots}
BUILD=$ROOT/build/demo
export PELIDROV_SAMPLE_SECONDS=${PELIDROV_SAMPLE_SECONDS:-3}

say() { printf '[demo] %s\n' "$*"; }
die() { printf '[demo] error: %s\n' "$*" >&2; exit 1; }
# wait_started WHAT PID FILE LOG: waits up to 20 s for the process PID to write FILE; if it ends first,
# shows its LOG and stops the demo.
wait_started() {
  local what=$1 pid=$2 file=$3 log=$4
  for _ in $(seq 1 200); do
    [ -s "$file" ] && return 0
    kill -0 "$pid" 2>/dev/null || { cat "$log" >&2; die "$what did not start"; }
    sleep 0.1
  done
  die "$what did not start within 20 s"
}

# --- build ------------------------------------------------------------------------------------------
say "checking the packages the demo needs"
bash "$ROOT/scripts/install-deps.sh"

# The demo program trusts only catalogues signed with the demo key, as a real build trusts its publisher's.
DEMO_KEY=$(sed -n 's/^\(RW[A-Za-z0-9+/=]*\)$/\1/p' "$ROOT/demo/demo-key.pub")
say "building PelidrovDownloader against 127.0.0.1:$PORT with the demo key in $BUILD"
mkdir -p "$BUILD"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELIDROV_UPDATE_HOST=127.0.0.1:$PORT \
      -DPELIDROV_CATALOGUE_KEY="$DEMO_KEY" \
      -DPELIDROV_BENCH=OFF >"$BUILD/demo-configure.log" 2>&1 \
  || { cat "$BUILD/demo-configure.log" >&2; die "configuring failed"; }
cmake --build "$BUILD" -j"$(nproc)" --target PelidrovDownloader sample-setup catalogue-dump >"$BUILD/demo-build.log" 2>&1 \
  || { tail -n 40 "$BUILD/demo-build.log" >&2; die "building failed (full log: $BUILD/demo-build.log)"; }
PROGRAM=$BUILD/app/PelidrovDownloader
SAMPLE=$BUILD/demo/sample-setup
[ -x "$PROGRAM" ] || die "no program at $PROGRAM"
[ -x "$SAMPLE" ] || die "no sample setup program at $SAMPLE"

# --- the served folder and the server ---------------------------------------------------------------
WORK=$(mktemp -d "${TMPDIR:-/tmp}/pelidrov-demo.XXXXXX")
SERVER_PID=""
XVFB_PID=""
WM_PID=""
PROGRAM_PID=""
cleanup() {
  local pid
  for pid in "$PROGRAM_PID" "$SERVER_PID" "$WM_PID" "$XVFB_PID"; do
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$WORK/served/updates" "$WORK/served/builds" "$WORK/tmp"
CATALOGUE=$WORK/served/updates/Pelidrov-9-Minor-0.xml
# Every build the catalogue links is a copy of the sample setup program, padded with zero bytes (which an
# executable ignores) so that the transfer lasts long enough to be watched.
grep -o '{{BASE}}/builds/[^"]*' "$ROOT/demo/catalogue.xml" | sed 's|.*/||' | sort -u | while read -r name; do
  cp "$SAMPLE" "$WORK/served/builds/$name"
  truncate -s "${SETUP_MB}M" "$WORK/served/builds/$name"
done
# The publisher's side: the catalogue as served (its address filled in, each build's checksum beside its
# link), then signed with minisign, exactly as the README's "Publishing a signed catalogue" says.
python3 - "$ROOT/demo/catalogue.xml" "$CATALOGUE" "http://127.0.0.1:$PORT" "$WORK/served/builds" <<'PY'
import hashlib, os, re, sys
source, target, base, builds = sys.argv[1:]
text = open(source, encoding="utf-8").read()
def checksum(match):
    name = match.group(1)
    with open(os.path.join(builds, name), "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    return 'Link="{{BASE}}/builds/%s" SHA256="%s"' % (name, digest)
text = re.sub(r'Link="\{\{BASE\}\}/builds/([^"]*)" SHA256="\{\{SHA256\}\}"', checksum, text)
open(target, "w", encoding="utf-8").write(text.replace("{{BASE}}", base))
PY
minisign -S -q -s "$ROOT/demo/demo-key.sec" -m "$CATALOGUE" -x "$CATALOGUE.minisig" >/dev/null \
  || die "signing the demo catalogue failed"
"$BUILD/catalogue/catalogue-dump" --key "$ROOT/demo/demo-key.pub" --signature "$CATALOGUE.minisig" "$CATALOGUE" \
  >"$WORK/catalogue-check.txt" || die "the signed demo catalogue does not verify"
say "$(head -n1 "$WORK/catalogue-check.txt" | tr '\t' ' ')"

if (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; then
  die "something already listens on 127.0.0.1:$PORT; stop it and run the demo again"
fi
python3 "$ROOT/demo/server.py" --port "$PORT" --root "$WORK/served" --rate "$RATE" \
        --ready-file "$WORK/server.ready" --log "$WORK/requests.log" >"$WORK/server.out" 2>&1 &
SERVER_PID=$!
wait_started "the server" "$SERVER_PID" "$WORK/server.ready" "$WORK/server.out"
say "serving the demo catalogue at http://127.0.0.1:$PORT/updates/Pelidrov-9-Minor-0.xml ($RATE bytes/s)"

# The program keeps its temporary files in a folder of this run, so that what it leaves can be checked.
export TMPDIR=$WORK/tmp
LEFT_DIR=$TMPDIR/pelidrov-$(id -u)

check_leftovers() {
  local left
  left=$(find "$LEFT_DIR" -maxdepth 1 -type f -name 'tmp*' 2>/dev/null | wc -l)
  if [ "$left" -ne 0 ]; then
    say "the program left a setup file behind:"; ls -l "$LEFT_DIR" >&2
    return 1
  fi
  say "no setup file was left behind (the catalogue Update.xml stays, by design)"
}

# --- with a display: the person uses it ----------------------------------------------------------------
if [ -n "${DISPLAY:-}" ]; then
  say "starting PelidrovDownloader; choose a build and press \"Download And Install\""
  "$PROGRAM" &
  PROGRAM_PID=$!
  wait "$PROGRAM_PID" || true
  PROGRAM_PID=""
  check_leftovers || true
  exit 0
fi

# --- without a display: a walk-through on a virtual one ---------------------------------------------------
mkdir -p "$SHOTS"
SHOTS=$(cd "$SHOTS" && pwd)
say "no display: walking through on a virtual one; screenshots go to $SHOTS"

Xvfb -displayfd 3 -screen 0 1024x640x24 -dpi 96 -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
wait_started Xvfb "$XVFB_PID" "$WORK/display" "$WORK/xvfb.log"
export DISPLAY=":$(head -n1 "$WORK/display" | tr -d '[:space:]')"
export XDG_CONFIG_HOME=$WORK/config XDG_CACHE_HOME=$WORK/cache XDG_STATE_HOME=$WORK/state
# openbox runs its start-up command once it is ready to map windows.
openbox --sm-disable --startup "touch '$WORK/openbox.ready'" >"$WORK/openbox.log" 2>&1 &
WM_PID=$!

# wait_for DESCRIPTION SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds.
wait_for() {
  local what=$1 seconds=$2; shift 2
  local tries=$((seconds * 10))
  while ! "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || die "timed out waiting for $what"
    if [ -n "$PROGRAM_PID" ] && ! kill -0 "$PROGRAM_PID" 2>/dev/null; then
      die "the program ended while waiting for $what"
    fi
    sleep 0.1
  done
}
wm_running() { [ -e "$WORK/openbox.ready" ] && xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
window_id() { xdotool search --onlyvisible --name "$1" | head -n1; }
has_window() { [ -n "$(window_id "$1")" ]; }
state() { xprop -id "$MAIN" _PELIDROV_STATE 2>/dev/null || true; }
state_has() { state | grep -qE "$1"; }
gauge_midway() { state | grep -qE 'page=progress.*gauge=([2-8][0-9])% Downloading \[[KM]b/s [0-9]'; }
shot() { import -window root "$SHOTS/$1"; say "saved $SHOTS/$1"; }
click() { xdotool mousemove --window "$MAIN" "$1" "$2" click 1; }

wait_for "the window manager" 20 wm_running

say "starting PelidrovDownloader"
"$PROGRAM" >"$WORK/program.out" 2>&1 &
PROGRAM_PID=$!
wait_for "the main window" 60 has_window '^Pelidrov DTF$'
MAIN=$(window_id '^Pelidrov DTF$')
wait_for "the build list" 20 state_has 'item=0\\t1\\t1'
shot 01-list-page.png

# Something harmless: take the preselected build off (every build becomes selectable) and put it back.
# The list's first item has its check box at the left of the row that starts at (33, 64).
click 43 79
wait_for "the first build to be unchecked" 20 state_has 'item=1\\t0\\t1'
shot 02-list-nothing-chosen.png
click 43 79
wait_for "the first build to be chosen again" 20 state_has 'item=0\\t1\\t1'

say "pressing \"Download And Install\""
click 415 280
wait_for "the progress page" 20 state_has 'page=progress'
wait_for "the transfer to get under way" 120 gauge_midway
shot 03-progress-page.png
wait_for "the sample installer" 120 has_window '^Pelidrov DTF Setup$'
shot 04-sample-installer.png

say "waiting for the program to end after the installer"
for _ in $(seq 1 1200); do
  kill -0 "$PROGRAM_PID" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$PROGRAM_PID" 2>/dev/null; then
  shot 99-still-running.png
  die "the program did not end within 120 s of the installer's start"
fi
wait "$PROGRAM_PID" || true
PROGRAM_PID=""
check_leftovers
say "walk-through complete; screenshots in $SHOTS"
