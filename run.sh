#!/usr/bin/env bash
# Runs the client against the local reference server (started here and kept
# between runs in .run/server-data), unless NIMBO_SERVER_URL points elsewhere.
#   ./run.sh          one client
#   ./run.sh --two    two clients with separate profiles, to chat with yourself
set -euo pipefail
cd "$(dirname "$0")"

bash scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DNIMBO_BUILD_TESTS=OFF -DNIMBO_BUILD_BENCH=OFF >/dev/null
cmake --build build-release --target nimbo-messenger

server_pid=""
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null; true; }
trap cleanup EXIT

if [ -z "${NIMBO_SERVER_URL:-}" ]; then
  port="${NIMBO_PORT:-8080}"
  mkdir -p .run/server-data
  # The key of the local AI stand-in, made once: a short prefix and 64 hex
  # digits, readable by this user only. Server and clients get it from the
  # environment; it is never printed.
  if [ ! -s .run/ai-key ]; then
    (umask 077; printf 'sk-nimbo-%s\n' "$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')" > .run/ai-key)
  fi
  chmod 600 .run/ai-key
  NIMBO_AI_API_KEY="$(cat .run/ai-key)"
  export NIMBO_AI_API_KEY
  NIMBO_DEV=1 NIMBO_AI_STANDIN=1 NIMBO_AI_STANDIN_DELAY_MS=40 NIMBO_TRANSLATE_STANDIN=1 \
    node server/src/main.js --host 127.0.0.1 --port "$port" --data .run/server-data \
    > >(tee .run/server.log) 2>&1 &
  server_pid=$!
  for _ in $(seq 1 100); do
    grep -q NIMBO_SERVER_LISTENING .run/server.log 2>/dev/null && break
    kill -0 "$server_pid" 2>/dev/null || { echo "the reference server did not start" >&2; exit 1; }
    sleep 0.1
  done
  export NIMBO_SERVER_URL="http://127.0.0.1:$port"
  export NIMBO_AI_BASE_URL="$NIMBO_SERVER_URL/ai-service"
  export NIMBO_TRANSLATE_URL="$NIMBO_SERVER_URL/translate-service"
  # The profile's showcase pictures come from the local server too.
  export NIMBO_PLACEHOLDER_IMAGES="${NIMBO_PLACEHOLDER_IMAGES:-$NIMBO_SERVER_URL/placeholder}"
  echo "Reference server at $NIMBO_SERVER_URL (codes are printed above as they are requested)"
fi

# Two clients on one machine call each other with test pictures and sound
# over 127.0.0.1, unless told otherwise.
if [ "${1:-}" = "--two" ]; then
  export NIMBO_TEST_MEDIA="${NIMBO_TEST_MEDIA:-1}" NIMBO_ICE_LOOPBACK="${NIMBO_ICE_LOOPBACK:-1}"
fi

# Under the test-media setting a machine without a sound server gets the one
# the tests use: a 440 Hz microphone and a silent speaker.
if [ "${NIMBO_TEST_MEDIA:-}" = "1" ] && command -v pulseaudio >/dev/null 2>&1 \
   && ! pactl info >/dev/null 2>&1; then
  pulseaudio -D -n --system=false --exit-idle-time=-1 \
    --load="module-native-protocol-unix" \
    --load="module-sine-source source_name=sine frequency=440" \
    --load="module-null-sink sink_name=speaker" >/dev/null 2>&1 || true
  for _ in $(seq 1 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl set-default-source sine >/dev/null 2>&1 || true
  pactl set-default-sink speaker >/dev/null 2>&1 || true
fi

# "nimbomessenger:" links open in the (first) client; a desktop without
# xdg-utils only loses the links.
if [ "${1:-}" = "--two" ]; then
  ./build-release/nimbo-messenger --profile .run/profile-a --register-scheme || true
  ./build-release/nimbo-messenger --profile .run/profile-a &
  first=$!
  ./build-release/nimbo-messenger --profile .run/profile-b
  wait "$first"
else
  ./build-release/nimbo-messenger --register-scheme || true
  ./build-release/nimbo-messenger
fi
