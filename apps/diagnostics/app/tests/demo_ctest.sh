#!/usr/bin/env bash
# The README's demonstration, headless inside a finished default build: it must
# succeed and leave the four page pictures, the trip reset picture, and the
# decoded data and truck report with the demo truck's VIN.
#   demo_ctest.sh <source root> <demo_output_check>
set -uo pipefail
root=$1
check=$2
status=0
"$root/scripts/demo" --headless --no-build || status=$?
if ((status != 0)); then
  echo "FAIL: scripts/demo --headless --no-build ended with status $status" >&2
  exit 1
fi
QT_QPA_PLATFORM=offscreen "$check" "$root/build/demo/snapshot" 1V9HT7A41RN204815
