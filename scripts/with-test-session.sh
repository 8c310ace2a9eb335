#!/usr/bin/env bash
# Runs a command inside a throwaway desktop session: its own HOME and XDG
# folders, a private D-Bus session bus, an unlocked throwaway keyring, an Xvfb
# display and a sound server whose microphone plays a 440 Hz tone and whose
# speaker is silent. Nothing of the user's own session is touched.
set -euo pipefail

session=$(mktemp -d /tmp/nimbo-session.XXXXXX)
trap 'kill ${XVFB_PID:-0} 2>/dev/null || true; pulseaudio --kill 2>/dev/null || true; rm -rf "$session"' EXIT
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
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS PULSE_SERVER

# The sound server: a sine-wave microphone and a null speaker as defaults.
if command -v pulseaudio >/dev/null 2>&1; then
  pulseaudio -D -n --system=false --exit-idle-time=-1 --disallow-exit \
    --load="module-native-protocol-unix" \
    --load="module-sine-source source_name=sine frequency=440" \
    --load="module-null-sink sink_name=speaker" >/dev/null 2>&1 || true
  for _ in $(seq 1 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl set-default-source sine >/dev/null 2>&1 || true
  pactl set-default-sink speaker >/dev/null 2>&1 || true
fi

# Not exec'd: the trap above must still end Xvfb and remove the folder.
dbus-run-session -- sh -c '
  printf %s "$NIMBO_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
  unset NIMBO_KEYRING_PASSWORD
  export DISPLAY="$NIMBO_TEST_DISPLAY"
  exec "$@"' sh "$@"
