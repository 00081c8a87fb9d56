#!/usr/bin/env bash
# Runs a command on a private X server: Xvfb on a free display number with openbox as the window
# manager, so that windows get frames, focus and placement as on a desktop. Cleans up afterwards and
# exits with the command's status.
#
#   run-with-xvfb.sh [--dpi N] command [args...]
#
# --dpi sets the screen's resolution and the Xft.dpi resource (default 96).
set -euo pipefail

dpi=96
if [ "${1:-}" = "--dpi" ]; then
  dpi="$2"
  shift 2
fi
if [ $# -eq 0 ]; then
  echo "usage: $0 [--dpi N] command [args...]" >&2
  exit 2
fi

workdir="$(mktemp -d)"
xvfb_pid=""
wm_pid=""
cleanup() {
  if [ -n "$wm_pid" ]; then kill "$wm_pid" 2>/dev/null || true; wait "$wm_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$workdir"
}
trap cleanup EXIT

# Xvfb picks a free display number itself and writes it to the given descriptor once it is ready.
Xvfb -displayfd 3 -screen 0 1600x1200x24 -dpi "$dpi" -nolisten tcp -noreset \
  3>"$workdir/display" >"$workdir/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 300); do
  if [ -s "$workdir/display" ] && grep -q '[0-9]' "$workdir/display"; then break; fi
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "Xvfb did not start:" >&2
    cat "$workdir/xvfb.log" >&2
    exit 1
  fi
  sleep 0.1
done
display_number="$(tr -dc '0-9' <"$workdir/display")"
if [ -z "$display_number" ]; then
  echo "Xvfb reported no display number in time" >&2
  exit 1
fi
export DISPLAY=":$display_number"

echo "Xft.dpi: $dpi" | xrdb -merge

openbox --sm-disable >"$workdir/openbox.log" 2>&1 &
wm_pid=$!
# The window manager is ready once it has announced itself on the root window.
for _ in $(seq 1 300); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then break; fi
  sleep 0.1
done

set +e
"$@"
status=$?
set -e
exit "$status"
