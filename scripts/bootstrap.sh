#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks; safe to run again.
#   bootstrap.sh         everything the build, the application and every test need
#   bootstrap.sh run     only what building and running the application needs
#   bootstrap.sh local   that, and what run.sh --local adds (its private network)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
mode=${1:-test}
case $mode in
  run) sections=(run) ;;
  local) sections=(run local) ;;
  test) sections=(run local test) ;;
  *) echo "bootstrap: unknown mode '$mode' (run, local or test)" >&2; exit 2 ;;
esac

# The packages listed under the chosen headings of apt-packages.txt.
mapfile -t wanted < <(awk -v chosen=" ${sections[*]} " '
  /^[[:space:]]*(#|$)/ { next }
  /^\[.*\]$/ { section = substr($0, 2, length($0) - 2); next }
  index(chosen, " " section " ") { print $1 }' "$here/apt-packages.txt")
missing_packages() {
  missing=()
  for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  # Node.js may come from another packaging that bundles npm; take Debian's only when absent.
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    missing+=(nodejs npm)
  fi
}
missing_packages
if ((${#missing[@]})); then
  # Another copy of this script may be installing at the same moment, and apt's own locks fail
  # at once rather than wait: take turns, then look again at what the other copy left missing.
  mkdir -p /run/lock
  exec {turn}>/run/lock/velto-bootstrap.lock
  flock "$turn"
  missing_packages
fi
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  echo "bootstrap: updating the Debian package lists"
  apt-get update -qq
  echo "bootstrap: installing ${#missing[@]} Debian packages (a few minutes on a fresh machine): ${missing[*]}"
  apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi
if [[ -n ${turn:-} ]]; then exec {turn}>&-; fi

# The npm packages come from their committed lockfiles: the web interface's always, the test
# harnesses' only for the tests.
folders=("$root/ui")
[[ $mode == test ]] && folders+=("$root/tests")
while IFS= read -r lock; do
  dir=$(dirname "$lock")
  if [[ ! -d "$dir/node_modules" || "$lock" -nt "$dir/node_modules/.package-lock.json" ]]; then
    echo "bootstrap: installing the npm packages of ${dir#"$root"/} from its lockfile"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done < <(find "${folders[@]}" -name package-lock.json -not -path '*/node_modules/*' 2>/dev/null | sort)
