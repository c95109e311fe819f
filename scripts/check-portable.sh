#!/usr/bin/env bash
# Fails when code above platform/ calls a C-library function that macOS 10.12 lacks. It reads
# what the built objects of utils, logging, pimdb and uninstaller actually call (their undefined
# symbols), not the source text, and holds every C-library name against the list the project
# keeps of the calls it may use (scripts/mac-libc-calls.txt). std::filesystem (macOS 10.15 on)
# and Linux's process file system ("/proc/" in an object's data) fail it too. platform/ is the
# one place for Linux-only calls and is not checked. Usage: check-portable.sh [BUILD_DIR]
# (default build; a relative path is taken from the project folder), after a build.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-${BUILD_DIR:-build}}"
allowed_list=scripts/mac-libc-calls.txt
checked=(utils logging pimdb uninstaller)

objects=()
for folder in "${checked[@]}"; do
  [[ -d "$build_dir/$folder/CMakeFiles" ]] || { echo "check-portable: no build of $folder in $build_dir"; exit 2; }
  while IFS= read -r -d '' object; do objects+=("$object"); done \
    < <(find "$build_dir/$folder/CMakeFiles" -name '*.o' -print0)
done
[[ ${#objects[@]} -gt 0 ]] || { echo "check-portable: no objects in $build_dir"; exit 2; }
project_objects=("${objects[@]}")
if [[ -d "$build_dir/platform/CMakeFiles" ]]; then
  while IFS= read -r -d '' object; do project_objects+=("$object"); done \
    < <(find "$build_dir/platform/CMakeFiles" -name '*.o' -print0)
fi

status=0
# object<TAB>symbol for every undefined symbol, and the symbols the project defines itself.
undefined=$(for object in "${objects[@]}"; do
  nm --undefined-only -P "$object" | awk -v o="${object#"$build_dir"/}" '{print o "\t" $1}'
done | sort -u)
defined=$(nm --defined-only -P "${project_objects[@]}" 2>/dev/null | awk 'NF >= 2 {print $1}' | sort -u)

# std::filesystem lives in libstdc++ and needs macOS 10.15; its names are mangled C++.
if found=$(grep -E $'\t_ZN?K?St10filesystem|\t_ZN?K?NSt10filesystem|10filesystem7__cxx11' <<<"$undefined"); then
  echo "check-portable: std::filesystem is used above platform/ (macOS 10.15 and later only):"
  sed 's/^/  /' <<<"$found"
  status=1
fi

# Everything else in C++ (mangled: libstdc++, Boost) is not the C library's; neither are the
# compiler's runtime, the linker's own names, nor the libraries the project builds on.
runtime='^(_GLOBAL_OFFSET_TABLE_|__dso_handle|__tls_get_addr|__libc_single_threaded|__stack_chk_fail|__gxx_personality_v0|_Unwind_.*|__cxa_.*|sqlite3_.*|xml.*|uuid_.*)$'
# glibc's link names for calls and variables the headers of both systems declare.
alias_of() {
  case "$1" in
    __errno_location) echo errno ;;
    __xpg_basename) echo basename ;;
    __isoc99_*|__isoc23_*) echo "${1#__isoc??_}" ;;
    __*_chk) local name=${1#__}; echo "${name%_chk}" ;;
    *) echo "$1" ;;
  esac
}
allowed=$(grep -vE '^[[:space:]]*(#|$)' "$allowed_list" | awk '{print $1}' | sort -u)
unlisted=""
while IFS=$'\t' read -r object symbol; do
  [[ -n "$symbol" ]] || continue
  [[ "$symbol" == _Z* ]] && continue
  [[ "$symbol" =~ $runtime ]] && continue
  grep -qxF -- "$symbol" <<<"$defined" && continue
  name=$(alias_of "$symbol")
  grep -qxF -- "$name" <<<"$allowed" && continue
  unlisted+="  $name ($object)"$'\n'
done <<<"$undefined"
if [[ -n "$unlisted" ]]; then
  echo "check-portable: C-library calls above platform/ that are not in $allowed_list"
  echo "(a call macOS 10.12 lacks belongs in platform/, in one function naming its Mac counterpart):"
  printf '%s' "$unlisted"
  status=1
fi

# A path into Linux's process file system is a Linux-only call whatever function takes it.
for object in "${objects[@]}"; do
  if grep -qaF "/proc/" "$object"; then
    echo "check-portable: ${object#"$build_dir"/} reads \"/proc/\", which the Mac does not have"
    status=1
  fi
done

[[ $status == 0 ]] && echo "check-portable: above platform/, every C-library call is one macOS 10.12 has"
exit $status
