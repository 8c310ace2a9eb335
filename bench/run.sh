#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench beside bench/), then runs them
# inside a throwaway desktop session (Xvfb, D-Bus, keyring) and prints one line
# per figure: "name: value unit [details]". Lines starting with "#" describe the
# machine. Each program's log goes to build-bench/bench/logs/.
#
# Needs what ./test.sh installs (Qt, QCoro, OpenSSL, Node and the server's npm
# packages). Takes about 7 minutes after the build (the calls about 2 of them).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="$root/build-bench"

if [ -z "${NIMBO_BENCH_IN_SESSION:-}" ]; then
  if [ ! -d "$root/server/node_modules/socket.io-client" ]; then
    echo "The server's npm packages are missing: run ./test.sh (or scripts/install-deps.sh) first." >&2
    exit 1
  fi
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target nimbo_bench >&2
  # The session's display is noted so that its X server can be ended after
  # the run (the session script leaves it running).
  display_file=$(mktemp)
  status=0
  NIMBO_BENCH_IN_SESSION=1 NIMBO_BENCH_DISPLAY_FILE="$display_file" \
    bash "$root/scripts/with-test-session.sh" bash "$here/run.sh" "$@" || status=$?
  display=$(sed 's/^://' "$display_file")
  rm -f "$display_file"
  if [ -n "$display" ] && [ -f "/tmp/.X$display-lock" ]; then
    xvfb=$(tr -d ' ' <"/tmp/.X$display-lock")
    if [ "$(cat "/proc/$xvfb/comm" 2>/dev/null)" = Xvfb ]; then kill "$xvfb" || true; fi
  fi
  exit $status
fi

[ -n "${NIMBO_BENCH_DISPLAY_FILE:-}" ] && echo "$DISPLAY" >"$NIMBO_BENCH_DISPLAY_FILE"

bin="$build/bench"
logs="$bin/logs"
mkdir -p "$logs"
cd "$bin"
# One salt for the client, the seeds and the recorded answers.
export NIMBO_ENCRYPTION_SALT="${NIMBO_ENCRYPTION_SALT:-nimbo-bench-salt}"

echo "# date: $(date -u +%Y-%m-%dT%H:%M:%SZ)"
echo "# cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'); nproc $(nproc)"
echo "# load average before the run: $(cut -d' ' -f1-3 /proc/loadavg)"

status=0
run() {
  local name=$1
  shift
  if ! "$@" 2>"$logs/$name.log"; then
    echo "$name: FAILED (log: $logs/$name.log)"
    status=1
  fi
}

run bench_crypto "$bin/bench_crypto"
run bench_chat_list "$bin/bench_chat_list" --answer "$bin/chat_list_1000.json"
run bench_conversation "$bin/bench_conversation"
run bench_chat_search "$bin/bench_chat_search"
run bench_latency "$bin/bench_latency"
run bench_startup "$bin/bench_startup" --app "$build/nimbo-messenger" --bare "$bin/bench_bare_window"
run bench_feed "$bin/bench_feed"
run bench_ai "$bin/bench_ai"
run bench_emoji_picker "$bin/bench_emoji_picker"
run bench_recovery "$bin/bench_recovery"
run bench_upload "$bin/bench_upload"
run bench_voice "$bin/bench_voice"
run bench_video_note "$bin/bench_video_note"
run bench_image_editor "$bin/bench_image_editor"
# Calls connect over 127.0.0.1 only: a network namespace with a session of its own.
run bench_call bash "$root/scripts/with-loopback-net.sh" "$bin/bench_call"

echo "# load average after the run: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
