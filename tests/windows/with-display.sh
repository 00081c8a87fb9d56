#!/usr/bin/env bash
# Runs a command on an X server of its own (Xvfb, on a display number it picks itself), for the Windows
# tests that show windows under Wine. Afterwards the Wine prefix's processes (WINEPREFIX) are waited for
# and the X server is stopped, so that nothing of the run stays behind.
#   with-display.sh COMMAND...
set -u
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" </dev/null >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$display_file" ] && break
  sleep 0.1
done
number=$(tr -d '[:space:]' <"$display_file")
rm -f "$display_file"
if [ -z "$number" ]; then
  echo "with-display.sh: Xvfb did not start" >&2
  kill "$xvfb" 2>/dev/null
  exit 1
fi
# A Wine session that an earlier test started without this display would take this program in and
# show its windows nowhere: it is let end (or stopped) first, so that the program starts a fresh one here.
if [ -n "${WINEPREFIX:-}" ]; then
  timeout 30 wineserver -w || wineserver -k
fi
DISPLAY=":$number" "$@"
status=$?
# Wine's own processes (its desktop) end a few seconds after the last program; a prefix that does not
# settle is stopped, so that nothing holds the X server.
if [ -n "${WINEPREFIX:-}" ]; then
  timeout 30 wineserver -w || wineserver -k
fi
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit $status
