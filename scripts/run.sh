#!/usr/bin/env bash
# Builds the application and starts it (under a virtual display when none is set).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/bootstrap.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target velto
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run: no display is set; starting velto under xvfb-run (nothing will be visible)"
  exec xvfb-run -a build/release/src/velto "$@"
fi
exec build/release/src/velto "$@"
