#!/usr/bin/env bash
# Installs what is missing, builds, makes a demo Mac-like root with the tests' own fixture code
# (recorded products, the desktop application, the document product, fake removal engines),
# and lists the products installed in it. Needs root, like the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
build_dir="${BUILD_DIR:-build}"
root="$build_dir/demo-root"
# A fresh root each time; the sandbox's mounts live in their own namespace, so none is left here.
rm -rf "$root"
mkdir -p "$root"
tests/sandbox/macroot --root "$root" --bind-ro "$build_dir" -- "$build_dir/tests/make_demo_root"
echo "\$ sudo OmbixUninstaller --list"
tests/sandbox/macroot --root "$root" --bind-ro "$build_dir" -- "$build_dir/uninstaller/OmbixUninstaller" --list
