#!/usr/bin/env bash
# Listing benchmark, run by hand (not part of the test suite's pass/fail): `--list` on
# installation databases of 10, 1,000 and 10,000 recorded products, each with an install folder
# that exists, inside the Mac-like sandbox. The tool is timed side by side with its floor
# (bench/list_floor.cpp: the database work the listing's design requires and nothing else) and
# with the sqlite3 shell reading the same rows, all pinned to one CPU, the log files removed
# before every run (a roll-over would otherwise land in some runs and not others), the runs of
# the three interleaved so that a busy moment of the machine hits them alike. Reported: the
# median wall time of each, the largest peak memory, and the ratios. Targets: 10,000 products
# take at most 12 times what 1,000 take (no quadratic step), the tool's peak memory at 10,000
# stays under 48 MiB, and the tool takes at most 1.20 times its floor at 10,000.
#
# When valgrind is installed, the tool and its floor also run once each under cachegrind and
# their instruction counts are compared: a count does not move with the machine's load (it is
# the same to a millionth from run to run), so on a busy machine it is the figure to trust.
# Target: the tool executes at most 1.10 times the floor's instructions at 10,000 products.
#
#   bench/list_bench.sh [SIZES...]      (default: 10 1000 10000; needs root, like the tests)
#
# BUILD_DIR (default: build) is where the tool, the floor and the demo-root maker are built;
# RUNS (default 7) is how many times each command runs; BENCH_CPU (default: the last one) is
# the CPU everything is pinned to. BASELINE=path/to/OmbixUninstaller times another build of
# the tool in the same runs (for before/after figures, instructions included). MODE is "both"
# (the default), "time" (wall time and memory only) or "instructions" (the counts only; needs
# valgrind). JOURNAL=wal puts the generated databases in WAL mode (read in a private copy, whose
# image the opens after the first reuse). Exit status 1 when a target is missed. The last lines are "tool/floor at N
# products: R" and, when counted, "instructions tool/floor at N products: R", one per size.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
runs="${RUNS:-7}"
cpu="${BENCH_CPU:-$(($(nproc) - 1))}"
baseline="${BASELINE:-}"
mode="${MODE:-both}"
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(10 1000 10000)

[[ $(id -u) == 0 ]] || { echo "list_bench: run as root (the sandbox needs it)" >&2; exit 2; }
command -v sqlite3 >/dev/null || { echo "list_bench: the sqlite3 shell is missing (apt-get install sqlite3)" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "list_bench: /usr/bin/time is missing (apt-get install time)" >&2; exit 2; }
command -v taskset >/dev/null || { echo "list_bench: taskset is missing (apt-get install util-linux)" >&2; exit 2; }
case "$mode" in
  both) timed=1; counted=0; command -v valgrind >/dev/null && counted=1 ;;
  time) timed=1; counted=0 ;;
  instructions)
    timed=0; counted=1
    command -v valgrind >/dev/null || { echo "list_bench: valgrind is missing (apt-get install valgrind)" >&2; exit 2; } ;;
  *) echo "list_bench: MODE is both, time or instructions, not $mode" >&2; exit 2 ;;
esac
((counted)) || [[ "$mode" == time ]] || echo "list_bench: valgrind is not installed; instructions are not counted" >&2
if [[ -n "$baseline" ]]; then
  [[ -x "$baseline" ]] || { echo "list_bench: BASELINE $baseline is not an executable" >&2; exit 2; }
  baseline=$(cd "$(dirname "$baseline")" && pwd)/$(basename "$baseline")
fi

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target OmbixUninstaller make_demo_root list_floor >/dev/null
build_dir=$(cd "$build_dir" && pwd)
tool="$build_dir/uninstaller/OmbixUninstaller"
floor="$build_dir/bench/list_floor"
work="$build_dir/bench/roots"
# The sandbox binds the project; the build folder (and a baseline's) may lie outside it.
sandbox=(tests/sandbox/macroot --bind-ro "$build_dir")
[[ -n "$baseline" ]] && sandbox+=(--bind-ro "$(dirname "$baseline")")
rm -rf "$work"
mkdir -p "$work"
db_path="/Library/Application Support/Ombix/caps/qzpim.db"
log_dir="/Users/tester/Library/Logs"

# One root per size: the demo machine (desktop application, document product, fake engines),
# its recorded products replaced by N generated ones shaped like a real product's rows.
make_root() {
  local n=$1 root="$work/root-$1"
  mkdir -p "$root"
  "${sandbox[@]}" --root "$root" -- "$build_dir/tests/make_demo_root" >/dev/null
  local db="$root$db_path"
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
  if [[ "${JOURNAL:-}" == wal ]]; then sqlite3 "$db" "PRAGMA journal_mode=WAL" >/dev/null; fi
  sqlite3 "$db" "SELECT Value FROM product_installation_meta_info WHERE Key = 'InstallDir'" |
    sed "s#^#$root#" | tr '\n' '\0' | xargs -0 mkdir -p
}

# Runs every command $runs times inside the root, interleaved, each pinned to $cpu after the
# log files were removed; prints "name run nanoseconds peak-KiB" lines.
measure() {
  local root=$1
  shift
  "${sandbox[@]}" --root "$root" -- /bin/sh -c '
    runs=$1 cpu=$2 log_dir=$3; shift 3
    i=0
    while [ "$i" -lt "$runs" ]; do
      for entry in "$@"; do
        name=${entry%%=*}; command=${entry#*=}
        find "$log_dir" /var/root/Library/Logs -type f -name "*.log" -delete 2>/dev/null || true
        s=$(date +%s%N)
        eval "taskset -c $cpu /usr/bin/time -f %M -o /tmp/bench.mem $command" >/dev/null 2>&1
        e=$(date +%s%N)
        echo "BENCH $name $i $((e - s)) $(tail -n 1 /tmp/bench.mem)"
      done
      i=$((i + 1))
    done' sh "$runs" "$cpu" "$log_dir" "$@" | grep '^BENCH '
}

# "median-seconds max-KiB" of one command's lines.
summarise() {
  local name=$1 file=$2
  awk -v name="$name" '$2 == name { print $4, $5 }' "$file" | sort -n |
    awk '{ t[NR] = $1; if ($2 > m) m = $2 }
         END { if (NR == 0) { print "- 0"; exit }
               med = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
               printf "%.4f %d\n", med / 1e9, m }'
}

# Runs every command once under cachegrind inside the root, after the log files were removed;
# prints "name instructions" lines.
count_instructions() {
  local root=$1
  shift
  "${sandbox[@]}" --root "$root" -- /bin/sh -c '
    log_dir=$1; shift
    for entry in "$@"; do
      name=${entry%%=*}; command=${entry#*=}
      find "$log_dir" /var/root/Library/Logs -type f -name "*.log" -delete 2>/dev/null || true
      eval "valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null $command" >/dev/null 2>/tmp/bench.cg
      refs=$(sed -n "s/^==[0-9]*== I *refs: *//p" /tmp/bench.cg | tr -d ,)
      echo "COUNT $name ${refs:-0}"
    done' sh "$log_dir" "$@" | grep '^COUNT ' | cut -d' ' -f2-
}

ratio() { awk "BEGIN{ if ($2 > 0) printf \"%.2f\", $1 / $2; else print \"-\" }"; }
ratio3() { awk "BEGIN{ if ($2 > 0) printf \"%.3f\", $1 / $2; else print \"-\" }"; }

declare -A tool_time tool_mem floor_time floor_ratio count_ratio
if ((timed)); then
  header=(products "tool s" "floor s" "sqlite3 s" "tool KiB" "floor KiB" "tool/floor" "tool/sqlite3")
  [[ -n "$baseline" ]] && header+=("baseline s" "baseline KiB" "baseline/floor")
  printf '%-9s' "${header[0]}"; printf ' %13s' "${header[@]:1}"; printf '\n'
fi
for n in "${sizes[@]}"; do
  make_root "$n"
  root="$work/root-$n"
  listed=$("${sandbox[@]}" --root "$root" -- "$tool" --list --format=XML | grep -c '<SAPCode>B' || true)
  [[ "$listed" -eq "$n" ]] || echo "list_bench: $n products recorded but $listed listed" >&2
  tool_command="tool=$tool --list"
  floor_command="floor=$floor '$db_path' $log_dir/ListFloor.log"
  baseline_command="baseline=$baseline --list"
  ((timed)) || continue
  commands=("$tool_command" "$floor_command"
            "sqlite3=sqlite3 '$db_path' 'SELECT * FROM product_installation_info p JOIN product_installation_meta_info m USING (SAPCode, ProductVersion, ProcessorFamily)'")
  [[ -n "$baseline" ]] && commands+=("$baseline_command")
  results="$work/results-$n"
  measure "$root" "${commands[@]}" >"$results"

  read -r t m < <(summarise tool "$results")
  read -r ft fm < <(summarise floor "$results")
  read -r st _ < <(summarise sqlite3 "$results")
  tool_time[$n]=$t; tool_mem[$n]=$m; floor_time[$n]=$ft; floor_ratio[$n]=$(ratio "$t" "$ft")
  row=("$n" "$t" "$ft" "$st" "$m" "$fm" "${floor_ratio[$n]}" "$(ratio "$t" "$st")")
  if [[ -n "$baseline" ]]; then
    read -r bt bm < <(summarise baseline "$results")
    row+=("$bt" "$bm" "$(ratio "$bt" "$ft")")
  fi
  printf '%-9s' "${row[0]}"; printf ' %13s' "${row[@]:1}"; printf '\n'
done

if ((counted)); then
  header=(products "tool instr" "floor instr" "tool/floor")
  [[ -n "$baseline" ]] && header+=("baseline instr" "baseline/floor")
  printf '%-9s' "${header[0]}"; printf ' %15s' "${header[@]:1}"; printf '\n'
  for n in "${sizes[@]}"; do
    commands=("$tool_command" "$floor_command")
    [[ -n "$baseline" ]] && commands+=("$baseline_command")
    declare -A counts=()
    while read -r name count; do counts[$name]=$count; done < <(count_instructions "$work/root-$n" "${commands[@]}")
    ti=${counts[tool]:-0} fi=${counts[floor]:-0}
    if ((ti == 0 || fi == 0)); then
      echo "list_bench: cachegrind gave no count at $n products" >&2
      count_ratio[$n]=-
    else
      count_ratio[$n]=$(ratio3 "$ti" "$fi")
    fi
    row=("$n" "$ti" "$fi" "${count_ratio[$n]}")
    [[ -n "$baseline" ]] && row+=("${counts[baseline]:-0}" "$(ratio3 "${counts[baseline]:-0}" "$fi")")
    printf '%-9s' "${row[0]}"; printf ' %15s' "${row[@]:1}"; printf '\n'
  done
fi

status=0
if [[ -n "${tool_time[1000]:-}" && -n "${tool_time[10000]:-}" ]]; then
  growth=$(awk "BEGIN{ printf \"%.1f\", ${tool_time[10000]} / (${tool_time[1000]} > 0 ? ${tool_time[1000]} : 0.01) }")
  if awk "BEGIN{exit !($growth <= 12)}"; then verdict=met; else verdict=MISSED; status=1; fi
  echo "time 10,000 / 1,000 products: $growth, the floor's $(ratio "${floor_time[10000]}" "${floor_time[1000]}") (target at most 12): $verdict"
fi
if [[ -n "${tool_mem[10000]:-}" ]]; then
  if ((tool_mem[10000] < 49152)); then verdict=met; else verdict=MISSED; status=1; fi
  echo "peak memory at 10,000 products: ${tool_mem[10000]} KiB (target under 49152 KiB): $verdict"
fi
if [[ -n "${floor_ratio[10000]:-}" ]]; then
  if awk "BEGIN{exit !(${floor_ratio[10000]} <= 1.20)}"; then verdict=met; else verdict=MISSED; status=1; fi
  echo "time against the floor at 10,000 products: ${floor_ratio[10000]} (target at most 1.20): $verdict"
fi
if [[ -n "${count_ratio[10000]:-}" ]]; then
  if [[ "${count_ratio[10000]}" != - ]] && awk "BEGIN{exit !(${count_ratio[10000]} <= 1.10)}"; then
    verdict=met
  else
    verdict=MISSED; status=1
  fi
  echo "instructions against the floor at 10,000 products: ${count_ratio[10000]} (target at most 1.10): $verdict"
fi
if ((timed)); then
  for n in "${sizes[@]}"; do echo "tool/floor at $n products: ${floor_ratio[$n]}"; done
fi
if ((counted)); then
  for n in "${sizes[@]}"; do echo "instructions tool/floor at $n products: ${count_ratio[$n]}"; done
fi
exit $status
