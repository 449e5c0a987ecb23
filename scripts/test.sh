#!/usr/bin/env bash
# Bootstraps, builds the release and sanitizer configurations and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/bootstrap.sh
jobs=$(nproc)

status=0
passed=0
failed=0
for preset in release asan; do
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  log="build/$preset/ctest-summary.log"
  ctest --preset "$preset" -j "$jobs" --timeout 300 | tee "$log" || status=1
  summary=$(grep -E 'tests passed, [0-9]+ tests? failed out of' "$log" | tail -n 1 || true)
  if [[ $summary =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    failed=$((failed + BASH_REMATCH[1]))
    passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
  else
    status=1
  fi
done

if [[ -x scripts/fuzz.sh ]]; then
  echo "== fuzz"
  bash scripts/fuzz.sh || status=1
fi
echo "tests: $passed passed, $failed failed"
exit $status
