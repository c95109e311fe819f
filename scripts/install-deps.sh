#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (idempotent; needs root).
set -euo pipefail
packages=(build-essential cmake pkg-config libsqlite3-dev sqlite3 libxml2-dev
          libboost-regex-dev uuid-dev libgtest-dev libgmock-dev util-linux
          clang libclang-rt-14-dev llvm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
