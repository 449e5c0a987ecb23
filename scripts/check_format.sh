#!/usr/bin/env bash
# The format check: every C++ file under bench/, records/, src/, tests/ and tools/ is as Debian 12's
# clang-format 14 writes it with the committed .clang-format. It fails with a line for each file
# that differs; `clang-format-14 -i FILE` mends one.
# Usage: scripts/check_format.sh [root]   (the tree to check, by default this repository)
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

formatter=${CLANG_FORMAT:-clang-format-14}
if ! version=$("$formatter" --version 2>/dev/null) || [[ $version != *" version 14."* ]]; then
  echo "check_format: needs clang-format 14 (Debian 12's clang-format-14); found: ${version:-none}"
  exit 1
fi
[[ -f .clang-format ]] || { echo "check_format: no .clang-format in $(pwd)"; exit 1; }

faults=0
folders=()
for folder in bench records src tests tools; do [[ -d $folder ]] && folders+=("$folder"); done
while IFS= read -r -d '' file; do
  if ! "$formatter" --style=file "$file" | cmp -s - "$file"; then
    echo "format: $file differs from .clang-format"
    faults=$((faults + 1))
  fi
done < <(find "${folders[@]}" \( -name node_modules -o -name build \) -prune -o -type f \
  \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0 | sort -z)

if ((faults)); then
  echo "check_format: $faults file(s) differ; clang-format-14 -i each (scripts/check_format.sh)"
  exit 1
fi
