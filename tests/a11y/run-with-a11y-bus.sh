#!/usr/bin/env bash
# Runs a command in a private D-Bus session, as on a desktop: by default with an accessibility bus on
# it, as a screen reader finds it (at-spi2-core's bus launcher starts the bus and its registry, and names
# the bus on the session bus and on the X root window); with --no-a11y-bus, a session without one.
# Needs DISPLAY (run it inside run-with-xvfb.sh). Everything it started ends with it; it exits with the
# command's status.
#
#   run-with-a11y-bus.sh [--no-a11y-bus] command [args...]
set -euo pipefail

launch=1
if [ "${1:-}" = "--no-a11y-bus" ]; then
  launch=0
  shift
fi
if [ $# -eq 0 ]; then
  echo "usage: $0 [--no-a11y-bus] command [args...]" >&2
  exit 2
fi

if [ -z "${PELIDROV_A11Y_SESSION:-}" ]; then
  # A runtime folder of its own: the buses' sockets go there, never into the user's.
  runtime="$(mktemp -d)"
  chmod 700 "$runtime"
  set +e
  PELIDROV_A11Y_SESSION=1 XDG_RUNTIME_DIR="$runtime" dbus-run-session -- "$0" \
    $([ "$launch" = 0 ] && echo --no-a11y-bus) "$@"
  status=$?
  set -e
  rm -rf "$runtime"
  exit "$status"
fi

# Inside the session: nothing of the caller's accessibility bus may leak in.
unset AT_SPI_BUS_ADDRESS NO_AT_BRIDGE
launcher_pid=""
cleanup() {
  if [ -n "$launcher_pid" ]; then
    kill "$launcher_pid" 2>/dev/null || true
    wait "$launcher_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

name_owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}

if [ "$launch" = 1 ]; then
  /usr/libexec/at-spi-bus-launcher --launch-immediately &
  launcher_pid=$!
  for _ in $(seq 1 200); do
    if name_owned org.a11y.Bus; then break; fi
    if ! kill -0 "$launcher_pid" 2>/dev/null; then
      echo "the accessibility bus launcher ended at start-up" >&2
      exit 1
    fi
    sleep 0.05
  done
  if ! name_owned org.a11y.Bus; then
    echo "the accessibility bus did not start" >&2
    exit 1
  fi
fi

set +e
"$@"
status=$?
set -e
exit "$status"
