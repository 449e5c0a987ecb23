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
# Many tests mostly wait (on a peer that stalls, a limit that must pass, a child process): two
# runs beyond the cores keep the cores busy meanwhile.
test_jobs=$((jobs + 2))
# Every test registers its own limit (velto_test_timeout); this one is for any that does not,
# stretched like the others by VELTO_TEST_TIMEOUT_SCALE.
fallback_timeout=$(awk -v scale="${VELTO_TEST_TIMEOUT_SCALE:-1}" \
  'BEGIN { if (scale !~ /^[0-9]+(\.[0-9]*)?$/ || scale < 1) scale = 1; t = 300 * scale; print (t == int(t) ? t : int(t) + 1) }')

status=0
# A run that ends early takes the builds it started beside the tests with it.
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT
passed=0
failed=0
failures=()

# The tests spend much of their time waiting on the processes and peers they start, so each
# build after the first runs beside the tests of the one before it: the sanitizer's build beside
# the release tests, the fuzzer (its build and its run) beside the sanitizer's tests. A build's
# output goes to its log, shown when it fails.
build_log() { echo "build/$1/build.log"; }
start_build() {
  local preset=$1
  mkdir -p "build/$preset"
  echo "== $preset: build (beside the tests, log in $(build_log "$preset"))"
  cmake --build --preset "$preset" -j "$jobs" >"$(build_log "$preset")" 2>&1 &
  builder=$!
}
finish_build() {
  local preset=$1
  if ! wait "$builder"; then
    tail -n 60 "$(build_log "$preset")"
    echo "== $preset: the build failed"
    failures+=("$preset: build (see $(build_log "$preset"))")
    return 1
  fi
}
run_tests() {
  local preset=$1
  echo "== $preset: tests"
  local log="build/$preset/ctest-summary.log"
  ctest --preset "$preset" -j "$test_jobs" --timeout "$fallback_timeout" | tee "$log" || status=1
  local summary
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
}

for preset in release asan; do
  echo "== $preset: configure"
  cmake --preset "$preset" >/dev/null
done
echo "== release: build"
cmake --build --preset release -j "$jobs"
start_build asan
run_tests release
asan_built=1
finish_build asan || { asan_built=0; status=1; }

# The fuzzer's progress goes to its log; the tail shows only how it ended.
fuzzer=
fuzz_log=build/fuzz.log
if [[ -x scripts/fuzz.sh ]]; then
  echo "== fuzz: build and run (beside the tests, log in $fuzz_log)"
  bash scripts/fuzz.sh >"$fuzz_log" 2>&1 &
  fuzzer=$!
fi
((asan_built)) && run_tests asan
if [[ -n $fuzzer ]]; then
  echo "== fuzz"
  if wait "$fuzzer"; then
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
  [[ $preset == fuzz || $name == build* ]] && continue
  awk -v name="$name" '
    $0 ~ ("^[0-9]+/[0-9]+ Test(ing)?: " name "$") { on = 1; n = 0; next }
    on && /^<end of output>$/ { exit }
    on { lines[n++ % 40] = $0 }
    END { start = n > 40 ? n - 40 : 0; for (i = start; i < n; i++) print lines[i % 40] }
  ' "build/$preset/Testing/Temporary/LastTest.log" 2>/dev/null || true
done
echo "tests: $passed passed, $failed failed"
exit $status
