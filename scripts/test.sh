#!/usr/bin/env bash
# Bootstraps, checks the layers, builds the release and sanitizer configurations and runs every
# test: the native ones in both, the page's and the scripts' (labels "page" and "scripts", no
# native code in them) in the release pass only, as the sanitizer's test preset says.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/bootstrap.sh
# The layers and the format first: an include or a link that runs back up, or a C++ file that
# differs from .clang-format, fails the run before anything builds.
bash scripts/check_layers.sh
bash scripts/check_format.sh
jobs=$(nproc)
# Every test registers its own limit (velto_test_timeout); this one is for any that does not,
# stretched like the others by VELTO_TEST_TIMEOUT_SCALE.
fallback_timeout=$(awk -v scale="${VELTO_TEST_TIMEOUT_SCALE:-1}" \
  'BEGIN { if (scale !~ /^[0-9]+(\.[0-9]*)?$/ || scale < 1) scale = 1; t = 300 * scale; print (t == int(t) ? t : int(t) + 1) }')

status=0
passed=0
failed=0
failures=()
for preset in release asan; do
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  log="build/$preset/ctest-summary.log"
  ctest --preset "$preset" -j "$jobs" --timeout "$fallback_timeout" | tee "$log" || status=1
  summary=$(grep -E 'tests passed, [0-9]+ tests? failed out of' "$log" | tail -n 1 || true)
  if [[ $summary =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    failed=$((failed + BASH_REMATCH[1]))
    passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
  else
    status=1
  fi
  while read -r name; do
    failures+=("$preset: $name")
  done < <(sed -n '/The following tests FAILED:/,$p' "$log" | sed -nE 's/^[[:space:]]+[0-9]+ - ([^ ]+).*/\1/p')
done

# The fuzzer's progress goes to its log; the tail shows only how it ended.
if [[ -x scripts/fuzz.sh ]]; then
  echo "== fuzz"
  fuzz_log=build/fuzz.log
  if bash scripts/fuzz.sh >"$fuzz_log" 2>&1; then
    tail -n 3 "$fuzz_log"
  else
    tail -n 40 "$fuzz_log"
    failures+=("fuzz: see $fuzz_log")
    status=1
  fi
fi
# What each failed test printed last, so a run's tail is enough to see why.
for failure in "${failures[@]}"; do
  preset=${failure%%: *}
  name=${failure#*: }
  echo "== failed: $failure"
  [[ $preset == fuzz ]] && continue
  awk -v name="$name" '
    $0 ~ ("^[0-9]+/[0-9]+ Test(ing)?: " name "$") { on = 1; n = 0; next }
    on && /^<end of output>$/ { exit }
    on { lines[n++ % 40] = $0 }
    END { start = n > 40 ? n - 40 : 0; for (i = start; i < n; i++) print lines[i % 40] }
  ' "build/$preset/Testing/Temporary/LastTest.log" 2>/dev/null || true
done
echo "tests: $passed passed, $failed failed"
exit $status
