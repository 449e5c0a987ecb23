#!/usr/bin/env bash
# Builds the application and starts it (under a virtual display when none is set).
#   run.sh [arguments]   against the maker's hosted services: signing in needs a real account
#   run.sh --local       against this machine's stand-ins for them (as root: it runs in a
#                        network namespace of its own), so every screen can be tried here
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

with_display() {
  if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "run: no display is set; starting under xvfb-run (nothing will be visible)"
    exec xvfb-run -a "$@"
  fi
  exec "$@"
}

if [[ "${1:-}" != --local ]]; then
  bash scripts/bootstrap.sh run
  echo "run: configuring and building velto in build/release"
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$jobs" --target velto
  with_display build/release/src/velto "$@"
fi
shift

if [[ $(id -u) -ne 0 ]]; then
  echo "run: --local needs root: the stand-ins answer under the sign-in authority's own name and" >&2
  echo "run: on its fixed ports, in a network and mount namespace of their own" >&2
  exit 1
fi
bash scripts/bootstrap.sh local
# A build of its own: its page names the stand-in feedback deployment, on loopback (a secure
# page may reach plain HTTP there only).
echo "run: configuring and building velto, velto-server and the fake backend in build/local"
cmake --preset local >/dev/null
cmake --build --preset local -j "$jobs" --target velto velto-server velto-fake-backend
setting() { sed -n "s/^$1:[A-Z]*=//p" build/local/CMakeCache.txt; }
authority=$(setting VELTO_AUTHORITY)
echo "run: starting the stand-ins and the window in a private network"
with_display tests/support/netns/run.sh --host "$(setting VELTO_AUTHORITY_HOST)" -- \
  env "VELTO_AUTHORITY=$authority" "VELTO_MSAL_CLIENT_ID=$(setting VELTO_MSAL_CLIENT_ID)" \
  node scripts/local.mjs --app build/local/src/velto \
    --backend build/local/tests/fakes/fake_backend/velto-fake-backend --feedback-url "$(setting VELTO_FEEDBACK_URL)" -- "$@"
