#!/usr/bin/env bash
# scripts/demo's own test, run inside a finished build: the simulator comes up
# in a Windows directory of the script's own with the files the client finds
# there, the snapshot program runs offscreen against it, and whatever way the
# script ends (done, failed, Ctrl-C) nothing is left running and the Windows
# directory is gone. A stand-in takes vhdiag_snapshot's place.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [[ ! -x $root/build/default/out/qbxsim ]]; then
  echo "no default build to run the demo from: skipped"
  exit 77
fi
scratch=$(mktemp -d /tmp/qbxdemotest.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The stand-in notes what it found, then does what $FAKE_MODE says: "write"
# outputs and succeed, "fail" with status 3, or "hang" until stopped.
cat >"$scratch/snapshot" <<'EOF'
#!/usr/bin/env bash
notes=$FAKE_NOTES.tmp
{
  echo "windir=$WINDIR"
  # The simulator among the script's children (procps may not be installed).
  for stat in /proc/[0-9]*/stat; do
    read -r pid comm _ parent _ <"$stat" 2>/dev/null || continue
    [[ $parent == "$PPID" && $comm == "(qbxsim)" ]] && echo "sim=$pid"
  done
  echo "args=$*"
  echo "cwd=$PWD"
  echo "qpa=${QT_QPA_PLATFORM:-}"
  echo "xdg=$(stat -c %a "${XDG_RUNTIME_DIR:-/nonexistent}" 2>/dev/null)"
  [[ -S $WINDIR/usb/qbx0 ]] && echo "socket=yes"
  grep -q '^APIImplementations=VH121032' "$WINDIR/RP121032.INI" && echo "rp121032=yes"
  grep -q '^\[DeviceInformation150\]' "$WINDIR/VH121032.INI" &&
    grep -q '^DeviceDescription=QBX Sirius USB,USB' "$WINDIR/VH121032.INI" &&
    grep -q '^ProtocolString=J1708' "$WINDIR/VH121032.INI" && echo "vendor=yes"
  grep -q '^QBXParams=USB' "$WINDIR/VH_QBX32.ini" && echo "adapter=yes"
  grep -q '^@="\\".*/qbx-help-viewer\\""' "$WINDIR/registry/HKEY_CLASSES_ROOT.reg" &&
    echo "help=yes"
} >"$notes"
mv "$notes" "$FAKE_NOTES"
case $FAKE_MODE in
  write)
    touch "$2/connect.png" "$2/decoded.txt"
    exit 0
    ;;
  fail) exit 3 ;;
  hang) exec sleep 60 ;;
esac
EOF
chmod +x "$scratch/snapshot"

note() {  # key: its value in the notes
  sed -n "s/^$1=//p" "$scratch/notes"
}

# Runs the demo with the stand-in; its status in $status, its output in $scratch/log.
run_demo() {
  local mode=$1
  rm -f "$scratch/notes"
  status=0
  FAKE_MODE=$mode FAKE_NOTES=$scratch/notes QBX_DEMO_SNAPSHOT=$scratch/snapshot \
    "$root/scripts/demo" --headless --no-build >"$scratch/log" 2>&1 || status=$?
}

check_found_everything() {
  local what=$1 key
  [[ -f $scratch/notes ]] || { fail "$what: the snapshot program did not run"; return; }
  for key in socket rp121032 vendor adapter help; do
    [[ $(note "$key") == yes ]] || fail "$what: $key not as expected"
  done
  [[ $(note qpa) == offscreen ]] || fail "$what: not offscreen"
  [[ $(note xdg) == 700 ]] || fail "$what: no private runtime folder"
  [[ $(note args) == "--out $root/build/demo/snapshot" ]] || fail "$what: arguments $(note args)"
  [[ $(note cwd) == "$root/build/demo/snapshot" ]] || fail "$what: started in $(note cwd)"
  [[ -n $(note sim) ]] || fail "$what: no simulator beside it"
}

check_nothing_left() {
  local what=$1 sim windir
  sim=$(note sim)
  windir=$(note windir)
  [[ -n $windir && ! -e $windir ]] || fail "$what: Windows directory $windir left behind"
  if [[ -n $sim ]] && kill -0 "$sim" 2>/dev/null; then
    fail "$what: simulator $sim still running"
    kill -TERM "$sim" 2>/dev/null || true
  fi
}

# Done: the outputs are listed and the status is the snapshot's.
run_demo write
check_found_everything "done"
check_nothing_left "done"
((status == 0)) || fail "done: status $status"
grep -q "$root/build/demo/snapshot/connect.png" "$scratch/log" || fail "done: PNG not listed"
grep -q "$root/build/demo/snapshot/decoded.txt" "$scratch/log" || fail "done: text not listed"
grep -q "$root/build/demo/snapshot/vhdiag_snapshot.log" "$scratch/log" || fail "done: log not listed"

# The snapshot program fails: its status is the demo's.
run_demo fail
check_nothing_left "failed"
((status == 3)) || fail "failed: status $status"

# Ctrl-C while the snapshot program runs: the trap stops it and the simulator.
# (Job control on: a background job of a script would start with SIGINT ignored.)
rm -f "$scratch/notes"
set -m
FAKE_MODE=hang FAKE_NOTES=$scratch/notes QBX_DEMO_SNAPSHOT=$scratch/snapshot \
  "$root/scripts/demo" --headless --no-build >"$scratch/log" 2>&1 &
demo=$!
set +m
for ((i = 0; i < 300; i++)); do
  [[ -f $scratch/notes ]] && break
  sleep 0.1
done
check_found_everything "interrupted"
hanging=
for stat in /proc/[0-9]*/stat; do
  read -r pid comm _ parent _ <"$stat" 2>/dev/null || continue
  [[ $parent == "$demo" && $comm == "(sleep)" ]] && hanging=$pid
done
kill -INT "$demo"
status=0
wait "$demo" || status=$?
((status == 130)) || fail "interrupted: status $status"
check_nothing_left "interrupted"
[[ -n $hanging ]] || fail "interrupted: the snapshot program was not running"
if [[ -n $hanging ]] && kill -0 "$hanging" 2>/dev/null; then
  fail "interrupted: the snapshot program still runs"
  kill -TERM "$hanging" 2>/dev/null || true
fi

# A program that is not there: a clear message before anything starts.
status=0
QBX_DEMO_SNAPSHOT=$scratch/none "$root/scripts/demo" --headless --no-build \
  >"$scratch/log" 2>&1 || status=$?
((status == 1)) || fail "missing: status $status"
grep -q "$scratch/none is missing" "$scratch/log" || fail "missing: no message"
grep -q "simulator" "$scratch/log" && fail "missing: the simulator was started"

if ((failures)); then
  cat "$scratch/log" >&2
  exit 1
fi
echo "scripts/demo: all cases passed"
