#!/usr/bin/env bash
# Fails when a folder includes a header of a folder above it. The layers, lowest first:
# platform, utils, logging, pimdb, uninstaller; each may include itself and those below.
set -euo pipefail
cd "$(dirname "$0")/.."
layers=(platform utils logging pimdb uninstaller)
status=0
for ((i = 0; i < ${#layers[@]}; i++)); do
  folder=${layers[$i]}
  above=("${layers[@]:$((i + 1))}")
  [[ ${#above[@]} -gt 0 ]] || continue
  pattern="^[[:space:]]*#[[:space:]]*include[[:space:]]*\"($(IFS='|'; echo "${above[*]}"))/"
  if found=$(grep -nE "$pattern" "$folder"/*.h "$folder"/*.cpp 2>/dev/null); then
    echo "check-layers: $folder includes a folder above it:"
    echo "$found"
    status=1
  fi
done
[[ $status == 0 ]] && echo "check-layers: platform < utils < logging < pimdb < uninstaller holds"
exit $status
