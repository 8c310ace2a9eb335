#!/usr/bin/env bash
# Runs a command with a test session of its own (scripts/with-test-session.sh:
# Xvfb, D-Bus, keyring, sound) inside a network namespace that has nothing but
# the loopback interface, so that call tests connect over 127.0.0.1 and never
# over the machine's own network.
#   scripts/with-loopback-net.sh COMMAND [ARGS...]
# Needs root (as CI runs) or unprivileged user namespaces; without either the
# command runs in a test session on the machine's network, with a warning.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

# Every session starts with an empty cache folder; GStreamer's plugin registry
# (3 s to build) is kept across them.
export GST_REGISTRY_1_0="${GST_REGISTRY_1_0:-${TMPDIR:-/tmp}/nimbo-gst-registry-$(id -u).bin}"

if [ "${1:-}" = "--inside" ]; then
  shift
  ip link set lo up
  export NIMBO_LOOPBACK_ONLY=1
  exec bash "$here/with-test-session.sh" "$@"
fi

# Already inside (a suite started from a wrapped run): nothing to add.
if [ "${NIMBO_LOOPBACK_ONLY:-}" = "1" ]; then
  exec "$@"
fi

if unshare --net true 2>/dev/null; then
  exec unshare --net bash "$0" --inside "$@"
fi
if unshare --net --map-root-user true 2>/dev/null; then
  exec unshare --net --map-root-user bash "$0" --inside "$@"
fi
echo "with-loopback-net: no network namespace available here; running on the machine's network" >&2
exec bash "$here/with-test-session.sh" "$@"
