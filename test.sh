#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the client's suites
# (ctest, inside a throwaway desktop session) and the reference server's.
set -euo pipefail
cd "$(dirname "$0")"

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build

status=0
(cd server && npm test) || status=1
bash scripts/with-test-session.sh \
  ctest --test-dir build --output-on-failure --timeout 600 -j2 || status=1
exit $status
