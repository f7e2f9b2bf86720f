#!/usr/bin/env bash
# scripts/demo --headless --no-build in a finished build, for real: the
# snapshot of VH Diagnostics against the demonstration truck succeeds and leaves
# pictures of the pages and the decoded data with the truck's VIN. Skipped
# (77) while the build has no vhdiag_snapshot.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [[ ! -x $root/build/default/out/vhdiag_snapshot ]]; then
  echo "no vhdiag_snapshot in this build: skipped"
  exit 77
fi
status=0
"$root/scripts/demo" --headless --no-build || status=$?
((status == 0)) || { echo "FAIL: scripts/demo ended with $status" >&2; exit 1; }
work=$root/build/demo/snapshot
pngs=$(find "$work" -maxdepth 1 -name '*.png' | wc -l)
((pngs >= 4)) || { echo "FAIL: $pngs pictures in $work" >&2; exit 1; }
grep -qs "1V9HT7A41RN204815" "$work"/*.txt || { echo "FAIL: no VIN in $work/*.txt" >&2; exit 1; }
echo "scripts/demo --headless: $pngs pictures and the VIN"
