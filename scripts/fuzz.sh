#!/usr/bin/env bash
# Builds the records fuzz target (clang, libFuzzer, address and undefined-behaviour sanitizers)
# and feeds it generated input for a bounded time. Exits non-zero when the target crashes or a
# read record does not write back to itself.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${VELTO_FUZZ_SECONDS:-60}
build=${VELTO_FUZZ_BUILD_DIR:-build/fuzz}

echo "== fuzz: configure and build ($build)"
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target velto_records_fuzz -j "$(nproc)"

# Work on a copy of the seeds: libFuzzer adds what it finds to its corpus folder.
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp tests/records/corpus/* "$corpus"/

echo "== fuzz: running for ${seconds}s"
"$build/tests/records/velto_records_fuzz" -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=4096 -max_len=65536 -print_final_stats=1 -artifact_prefix="$build/" "$corpus"
