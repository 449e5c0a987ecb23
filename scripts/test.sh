#!/usr/bin/env bash
# Bootstraps, builds the release and sanitizer configurations and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/bootstrap.sh
jobs=$(nproc)

status=0
for preset in release asan; do
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  ctest --preset "$preset" -j "$jobs" --timeout 300 || status=1
done

if [[ -x scripts/fuzz.sh ]]; then
  echo "== fuzz"
  bash scripts/fuzz.sh || status=1
fi
exit $status
