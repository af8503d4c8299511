#!/usr/bin/env bash
# Runs the Windows line layer's test program under Wine:
#   run_wine_test.sh TEST_EXE QUADREL_SIM LINE_PEER [CASE_WORD]
# quadrel-sim serves a module on a pty and the converter on 127.0.0.2; wine_line_peer serves a
# scripted device on a second pty. A new Wine prefix in a temporary folder maps COM5 and COM12
# to the module's pty and COM6 to the device's, and the program runs against them. Passes when
# the program exits 0 and closes with "N passed, 0 failed".
set -euo pipefail

exe=$1
sim=$2
peer=$3
only=${4:-}

for tool in wine wineboot wineserver; do
  if ! command -v "$tool" >/dev/null; then
    echo "run_wine_test: $tool is missing (scripts/install-deps.sh installs wine and wine64)" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quadrel-wine.XXXXXX")
sim_pid=""
peer_pid=""
cleanup() {
  set +e
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null
  # Ends this prefix's own wineserver and every Wine process under it, nothing else.
  WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# Stopped from outside (a time-out), the clean-up still runs.
trap 'exit 143' TERM INT

# Wine without a display, without questions about Mono and Gecko, quiet.
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64

# A path printed by a program started in the background: its first line of output.
first_line() {
  local file=$1 line=""
  for _ in $(seq 1 100); do
    line=$(head -n1 "$file" 2>/dev/null || true)
    if [ -n "$line" ]; then
      echo "$line"
      return 0
    fi
    sleep 0.1
  done
  echo "run_wine_test: no path from $file" >&2
  cat "$file" >&2
  return 1
}

udp_port=$((41000 + RANDOM % 20000))
"$sim" --duration 900 --pace --udp "127.0.0.2:$udp_port" --foreign-sender before --udp-duplicate 50 \
  </dev/null >"$work/sim.out" 2>&1 &
sim_pid=$!
"$peer" </dev/null >"$work/peer.out" 2>&1 &
peer_pid=$!
module_pty=$(first_line "$work/sim.out")
device_pty=$(first_line "$work/peer.out")
# quadrel-sim gives its pty a speed in bit/s (BOTHER), which Wine cannot read (GetCommState fails
# with error 87): a speed of the POSIX table, as any real port has, lets Wine read the line.
stty -F "$module_pty" 9600

start=$(date +%s)
wineboot -i >"$work/wineboot.out" 2>&1 || { cat "$work/wineboot.out" >&2; exit 1; }
wine reg add 'HKLM\Software\Wine\Ports' /v COM5 /t REG_SZ /d "$module_pty" /f >/dev/null
wine reg add 'HKLM\Software\Wine\Ports' /v COM12 /t REG_SZ /d "$module_pty" /f >/dev/null
wine reg add 'HKLM\Software\Wine\Ports' /v COM6 /t REG_SZ /d "$device_pty" /f >/dev/null
# The port mapping is read when the server starts.
wineserver -w
echo "Wine prefix ready in $(($(date +%s) - start)) s: COM5 and COM12 = $module_pty (quadrel-sim), COM6 = $device_pty, converter 127.0.0.2:$udp_port"

status=0
wine "$exe" COM5 COM6 COM12 "$udp_port" ${only:+"$only"} 2>&1 | sed -u 's/\r$//' | tee "$work/result.txt" || status=$?
if [ "$status" -ne 0 ]; then
  echo "run_wine_test: the test program failed (status $status)" >&2
  exit 1
fi
if ! grep -Eq '^[0-9]+ passed, 0 failed' "$work/result.txt"; then
  echo "run_wine_test: no closing line with 0 failures" >&2
  exit 1
fi
