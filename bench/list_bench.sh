#!/usr/bin/env bash
# Listing benchmark, run by hand (not part of the test suite's pass/fail): `--list` on
# installation databases of 10, 1,000 and 10,000 recorded products, each with an install folder
# that exists, inside the Mac-like sandbox. Prints the wall time and peak memory of the tool and
# of the sqlite3 shell reading the same rows, and checks the targets: 10,000 products take at
# most 12 times what 1,000 take, and the tool's peak memory at 10,000 stays under 64 MiB.
#
#   bench/list_bench.sh [SIZES...]      (default: 10 1000 10000; needs root, like the tests)
#
# BUILD_DIR (default: build) is where the tool and the demo-root maker are built; RUNS (default
# 5) is how many times each command runs: the fastest wall time and the largest peak memory
# are reported. Exit status 1 when a target is missed.
set -euo pipefail
cd "$(dirname "$0")/.."
project=$(pwd)
build_dir="${BUILD_DIR:-build}"
runs="${RUNS:-5}"
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(10 1000 10000)

[[ $(id -u) == 0 ]] || { echo "list_bench: run as root (the sandbox needs it)" >&2; exit 2; }
command -v sqlite3 >/dev/null || { echo "list_bench: the sqlite3 shell is missing (apt-get install sqlite3)" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "list_bench: /usr/bin/time is missing (apt-get install time)" >&2; exit 2; }

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target OmbixUninstaller make_demo_root >/dev/null
build_dir=$(cd "$build_dir" && pwd)
tool="$build_dir/uninstaller/OmbixUninstaller"
work="$build_dir/bench"
rm -rf "$work"
mkdir -p "$work"

# One root per size: the demo machine (desktop application, document product, fake engines),
# its recorded products replaced by N generated ones shaped like a real product's rows.
make_root() {
  local n=$1 root="$work/root-$1"
  mkdir -p "$root"
  tests/sandbox/macroot --root "$root" -- "$build_dir/tests/make_demo_root" >/dev/null
  local db="$root/Library/Application Support/Ombix/caps/qzpim.db"
  sqlite3 "$db" <<SQL
BEGIN;
DELETE FROM product_installation_info;
DELETE FROM product_installation_meta_info;
DELETE FROM package_installation_info;
DELETE FROM package_installation_meta_info;
DELETE FROM product_reference_info;
DELETE FROM Package_reference_info;
CREATE TEMP TABLE n AS WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < $n) SELECT i FROM c;
CREATE TEMP TABLE p AS SELECT printf('B%05d', i) AS code, printf('%d.0', 1 + i % 30) AS version FROM n;
INSERT INTO product_installation_info SELECT code, version, '64Bit', 1 FROM p;
INSERT INTO product_installation_meta_info SELECT code, version, '64Bit', k.key, replace(replace(k.value, '@C', code), '@V', version)
  FROM p, (SELECT 'InstallDir' AS key, '/Applications/Bench/@C @V' AS value
     UNION ALL SELECT 'AppLaunch', '[InstallDir]/@C.app'
     UNION ALL SELECT 'BaseVersion', '@V'
     UNION ALL SELECT 'BuildVersion', '@V.0.17'
     UNION ALL SELECT 'BuildGuid', '6F1C2D3E-4A5B-4C6D-8E9F-@C'
     UNION ALL SELECT 'InstallLang', 'en_US,fr_FR'
     UNION ALL SELECT 'Name', 'Bench Product @C'
     UNION ALL SELECT 'Platform', 'osx10-64'
     UNION ALL SELECT 'modules', 'core,filters') AS k;
INSERT INTO package_installation_info SELECT code, version, '64Bit', code || 'Core', version FROM p;
COMMIT;
SQL
  sqlite3 "$db" "SELECT Value FROM product_installation_meta_info WHERE Key = 'InstallDir'" |
    sed "s#^#$root#" | tr '\n' '\0' | xargs -0 mkdir -p
}

# "seconds KiB" of the fastest and largest of $runs runs of a command inside the root.
measure() {
  local root=$1; shift
  local best_time="" max_mem=0 i line
  for ((i = 0; i < runs; i++)); do
    line=$(tests/sandbox/macroot --root "$root" -- /bin/sh -c '
      s=$(date +%s%N); /usr/bin/time -f "%M" -o /tmp/bench.mem "$@" >/dev/null 2>&1; e=$(date +%s%N)
      echo "BENCH $((e - s)) $(tail -n 1 /tmp/bench.mem)"' sh "$@" | grep '^BENCH ')
    read -r _ ns m <<<"$line"
    t=$(awk "BEGIN{printf \"%.4f\", $ns / 1e9}")
    if [[ -z "$best_time" ]] || awk "BEGIN{exit !($t < $best_time)}"; then best_time=$t; fi
    ((m > max_mem)) && max_mem=$m
  done
  echo "$best_time $max_mem"
}

declare -A tool_time tool_mem
printf '%-9s %12s %14s %12s %14s %10s\n' products "tool s" "tool peak KiB" "sqlite3 s" "sqlite3 KiB" "time ratio"
for n in "${sizes[@]}"; do
  make_root "$n"
  root="$work/root-$n"
  read -r t m < <(measure "$root" "$tool" --list)
  read -r st sm < <(measure "$root" sqlite3 "/Library/Application Support/Ombix/caps/qzpim.db" \
    "SELECT * FROM product_installation_info p JOIN product_installation_meta_info m USING (SAPCode, ProductVersion, ProcessorFamily)")
  listed=$(tests/sandbox/macroot --root "$root" -- "$tool" --list --format=XML | grep -c '<SAPCode>B' || true)
  [[ "$listed" -eq "$n" ]] || echo "list_bench: $n products recorded but $listed listed" >&2
  tool_time[$n]=$t; tool_mem[$n]=$m
  ratio=$(awk "BEGIN{ if ($st > 0) printf \"%.1f\", $t / $st; else print \"-\" }")
  printf '%-9s %12s %14s %12s %14s %10s\n' "$n" "$t" "$m" "$st" "$sm" "$ratio"
done

status=0
if [[ -n "${tool_time[1000]:-}" && -n "${tool_time[10000]:-}" ]]; then
  growth=$(awk "BEGIN{ printf \"%.1f\", ${tool_time[10000]} / (${tool_time[1000]} > 0 ? ${tool_time[1000]} : 0.01) }")
  if awk "BEGIN{exit !($growth <= 12)}"; then verdict=met; else verdict=MISSED; status=1; fi
  echo "time 10,000 / 1,000 products: $growth (target at most 12): $verdict"
fi
if [[ -n "${tool_mem[10000]:-}" ]]; then
  if ((tool_mem[10000] < 65536)); then verdict=met; else verdict=MISSED; status=1; fi
  echo "peak memory at 10,000 products: ${tool_mem[10000]} KiB (target under 65536 KiB): $verdict"
fi
exit $status
