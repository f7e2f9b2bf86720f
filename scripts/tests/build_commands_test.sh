#!/usr/bin/env bash
# How scripts/demo and scripts/test build: the demo builds only what it runs
# (by target), and both leave the number of build jobs to
# CMAKE_BUILD_PARALLEL_LEVEL when it is set (an explicit -j would override
# it). Stand-ins for cmake and ctest note their arguments; the scripts run
# from a copy of scripts/ with no build, so nothing is built or run.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d /tmp/qbxbuildcmd.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

copy=$scratch/copy
mkdir -p "$copy/scripts" "$copy/platform" "$scratch/bin"
cp "$root/scripts/demo" "$root/scripts/test" "$root/scripts/packages.sh" \
  "$root/scripts/setup-windows-dir" "$copy/scripts/"
cp -r "$root/platform/windows" "$copy/platform/"
for tool in cmake ctest; do
  printf '#!/bin/sh\necho "%s $*" >>"$NOTED"\n' "$tool" >"$scratch/bin/$tool"
  chmod +x "$scratch/bin/$tool"
done

# Runs a script of the copy (the demo headless) with the environment changes
# given (env's syntax); the stand-ins' lines in $noted.
run() {
  local script=$1 args=()
  shift
  [[ $script == demo ]] && args=(--headless)
  rm -f "$scratch/noted"
  env "$@" PATH="$scratch/bin:$PATH" NOTED="$scratch/noted" "$copy/scripts/$script" \
    "${args[@]}" >"$scratch/log" 2>&1 || true
  noted=$(cat "$scratch/noted" 2>/dev/null || true)
}
build_line() {
  grep -- '^cmake --build' <<<"$noted" || true
}

run demo CMAKE_BUILD_PARALLEL_LEVEL=3
line=$(build_line)
[[ $line == *" --target "*qbxsim*VHDiagnostics*vhdiag_snapshot* ]] ||
  fail "demo: does not build by target: [$line]"
[[ $line != *" -j"* ]] || fail "demo: -j despite CMAKE_BUILD_PARALLEL_LEVEL: [$line]"

run demo -u CMAKE_BUILD_PARALLEL_LEVEL
[[ $(build_line) == *" -j $(nproc)"* ]] || fail "demo: no job count of its own: [$(build_line)]"

run test CMAKE_BUILD_PARALLEL_LEVEL=3 CI=
line=$(build_line)
[[ -n $line ]] || fail "test: no build: [$noted]"
[[ $line != *" -j"* ]] || fail "test: -j despite CMAKE_BUILD_PARALLEL_LEVEL: [$line]"

run test -u CMAKE_BUILD_PARALLEL_LEVEL CI=
[[ $(build_line) == *" -j $(nproc)"* ]] || fail "test: no job count of its own: [$(build_line)]"

if ((failures)); then
  cat "$scratch/log" >&2
  exit 1
fi
echo "scripts' build commands: all cases passed"
