#!/usr/bin/env bash
# Runs a command inside a throwaway desktop session: its own HOME and XDG
# folders, a private D-Bus session bus, an unlocked throwaway keyring and an
# Xvfb display. Nothing of the user's own session is touched.
set -euo pipefail

session=$(mktemp -d /tmp/nimbo-session.XXXXXX)
trap 'kill ${XVFB_PID:-0} 2>/dev/null || true; rm -rf "$session"' EXIT
mkdir -p "$session"/{home,data,config,cache,runtime}
chmod 700 "$session/runtime"

# A free display number.
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done

export HOME="$session/home" XDG_DATA_HOME="$session/data" XDG_CONFIG_HOME="$session/config" \
       XDG_CACHE_HOME="$session/cache" XDG_RUNTIME_DIR="$session/runtime"
export NIMBO_TEST_DISPLAY=":$display"
export NIMBO_KEYRING_PASSWORD="nimbo-test-$(od -An -N8 -tx8 /dev/urandom | tr -d ' ')"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

# Not exec'd: the trap above must still end Xvfb and remove the folder.
dbus-run-session -- sh -c '
  printf %s "$NIMBO_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
  unset NIMBO_KEYRING_PASSWORD
  export DISPLAY="$NIMBO_TEST_DISPLAY"
  exec "$@"' sh "$@"
