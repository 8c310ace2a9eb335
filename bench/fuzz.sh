#!/usr/bin/env bash
# Runs one fuzz target under libFuzzer for a while and prints what it did.
#   bench/fuzz.sh TARGET SECONDS [RUNS]   (TARGET: socketio, encrypted, records,
#                                           markdown, file_names, socket_events)
# With RUNS, it stops after that many inputs or SECONDS, whichever comes first.
# NIMBO_FUZZ_WORKERS=N runs N libFuzzer processes side by side on the same
# corpus (-jobs=N -workers=N), each with an Nth of RUNS; the summary adds up
# their inputs and rates.
# Installs clang 15 and its runtimes (libFuzzer among them) if missing, builds
# a clang tree with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-fuzz/, and fuzzes
# with the stored corpus (tests/fuzz/corpus/TARGET), into which it adds the
# inputs that reach new code. An input that fails (a crash, a broken check, or
# over a minute for one input: a shorter limit takes a process starved by
# other work on a busy machine for a hang) is saved under
# tests/fuzz/crashes/TARGET, where the ordinary test suite replays it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
target="${1:?usage: bench/fuzz.sh TARGET SECONDS}"
seconds="${2:-60}"
runs_limit="${3:--1}"

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo -E "$@"; fi; }
missing=()
for p in clang-15 libfuzzer-15-dev libclang-common-15-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

build="$root/build-fuzz"
# Several targets may fuzz at once; one of them builds the tree at a time.
mkdir -p "$build"
exec 9>"$build/.build-lock"
flock 9
CC=clang-15 CXX=clang++-15 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNIMBO_FUZZ=ON -DNIMBO_BUILD_BENCH=OFF >/dev/null
nice cmake --build "$build" --target "fuzz_$target" -j "${NIMBO_FUZZ_JOBS:-2}" >&2
flock -u 9
exec 9>&-

corpus="$root/tests/fuzz/corpus/$target"
crashes="$root/tests/fuzz/crashes/$target"
mkdir -p "$corpus" "$crashes"
log="$build/fuzz_$target.log"
# Without a stack trace kept for every allocation the sanitizer runs the
# allocation-heavy targets about 1.7 times faster; a failing input is kept and
# can be replayed with the full traces.
export ASAN_OPTIONS="${ASAN_OPTIONS:-malloc_context_size=0}"
export QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES='*.debug=false;*.warning=false'
workers="${NIMBO_FUZZ_WORKERS:-1}"
fuzz_args=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$crashes/" -timeout=60
  -rss_limit_mb=4096)
status=0
started=$SECONDS
if [ "$workers" -gt 1 ]; then
  # Each worker writes its own log (fuzz-N.log) into the folder it starts in.
  jobs_dir="$build/fuzz_$target.jobs"
  rm -rf "$jobs_dir" && mkdir -p "$jobs_dir"
  per_worker=-1
  [ "$runs_limit" -lt 0 ] || per_worker=$(((runs_limit + workers - 1) / workers))
  (cd "$jobs_dir" && nice "$build/tests/fuzz/fuzz_$target" -jobs="$workers" -workers="$workers" \
    -runs="$per_worker" "${fuzz_args[@]}" "$corpus") >"$log" 2>&1 || status=$?
  stats=("$jobs_dir"/fuzz-*.log)
else
  nice "$build/tests/fuzz/fuzz_$target" -runs="$runs_limit" "${fuzz_args[@]}" "$corpus" >"$log" 2>&1 \
    || status=$?
  stats=("$log")
fi
sum() { cat "${stats[@]}" | grep -oE "stat::$1: *[0-9]+" | grep -oE '[0-9]+$' | awk '{ s += $1 } END { print s + 0 }'; }
runs=$(sum number_of_executed_units)
rate=$(sum average_exec_per_sec)
echo "fuzz_$target: $runs inputs in $((SECONDS - started))s [$rate exec/s; $workers process(es); corpus $(ls "$corpus" | wc -l) files; exit $status; log $log]"
exit $status
