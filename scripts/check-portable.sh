#!/usr/bin/env bash
# Fails when code above platform/ calls a C-library function that macOS 10.12 lacks. It reads
# what the built objects of utils, logging, pimdb and uninstaller actually call (their undefined
# symbols), not the source text, and holds every C-library name against the list the project
# keeps of the calls it may use (scripts/mac-libc-calls.txt). std::filesystem (macOS 10.15 on)
# and Linux's process file system ("/proc/" in an object's data) fail it too, and so do Linux's
# own flags and constants (O_PATH, SEEK_DATA, ...), read from the sources. platform/ is the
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

# Flags and constants are no symbols: the objects cannot show them, so the sources are read.
# These are Linux's own (or newer than macOS 10.12); a comment may name them.
linux_only='O_PATH|O_TMPFILE|O_NOATIME|O_DIRECT|O_LARGEFILE|SEEK_DATA|SEEK_HOLE|AT_EMPTY_PATH|AT_NO_AUTOMOUNT'
linux_only+='|AT_STATX_[A-Z_]+|STATX_[A-Z_]+|RENAME_NOREPLACE|RENAME_EXCHANGE|RENAME_WHITEOUT|FALLOC_FL_[A-Z_]+'
linux_only+='|MFD_[A-Z_]+|F_OFD_[A-Z]+|F_SETPIPE_SZ|F_GETPIPE_SZ|F_ADD_SEALS|SOCK_CLOEXEC|SOCK_NONBLOCK'
linux_only+='|MSG_NOSIGNAL|CLOCK_BOOTTIME|CLOCK_MONOTONIC_COARSE|CLOCK_REALTIME_COARSE|CLOCK_MONOTONIC_RAW_APPROX'
flags_found=""
for folder in "${checked[@]}"; do
  while IFS= read -r -d '' source; do
    # Line comments are left out; a name in code is what the Mac would fail to compile.
    hits=$(sed -E 's://.*$::' "$source" | grep -nowE "$linux_only" || true)
    while IFS=: read -r line name; do
      [[ -n "$name" ]] && flags_found+="  $name ($source:$line)"$'\n'
    done <<<"$hits"
  done < <(find "$folder" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0)
done
if [[ -n "$flags_found" ]]; then
  echo "check-portable: Linux-only flags or constants above platform/ (macOS 10.12 lacks them;"
  echo "use them in platform/, in one function naming its Mac counterpart):"
  printf '%s' "$flags_found"
  status=1
fi

[[ $status == 0 ]] && echo "check-portable: above platform/, every C-library call, flag and constant is one macOS 10.12 has"
exit $status
