#!/usr/bin/env bash
# Measures the tray app (a benchmark: it reports, nothing passes or fails):
#  - launch to tray icon: spawn until the icon sits drawn in the tray, median of RUNS starts;
#  - resident memory of the running app, once settled (after the first update check);
#  - wakeups while idle for 10 s, off and on, with no input: context switches of all its
#    threads. "On" uses the test build over the fake event tap, since a machine without
#    input devices can't switch the real one on.
# Everything runs on a private Xvfb with trayer as the tray host and a private session bus.
# Usage: scripts/measure-app.sh [BUILD_DIR [RUNS]]   (defaults: build/default, 20)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
runs=${2:-20}
if [ "$build" = build/default ]; then
  ./scripts/deps.sh build qt gui updater packaging >/dev/null
  cmake --preset default >/dev/null
  cmake --build --preset default --target stillhand stillhand-with-fakes stillhand-tray-launch
fi
app=$build/src/app/stillhand
fakes=$build/tests/app_tray/stillhand-with-fakes
launch=$build/bench/stillhand-tray-launch

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -m 0700 "$work/runtime"
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
export XDG_SESSION_TYPE=x11 QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

Xvfb -displayfd 9 -nolisten tcp -screen 0 1280x800x24 9>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=:$(head -1 "$work/display")
dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$work/bus" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/bus" ] && break; sleep 0.05; done
DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus")
export DBUS_SESSION_BUS_ADDRESS
trayer --edge top --align right --widthtype request --height 24 --SetDockType true >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do xdotool search --onlyvisible --class trayer >/dev/null 2>&1 && break; sleep 0.05; done

# Context switches of every thread of a process, so far.
switches() {
  local total=0 n
  for status in /proc/"$1"/task/*/status; do
    n=$(awk '/ctxt_switches/ {s += $2} END {print s}' "$status" 2>/dev/null || echo 0)
    total=$((total + n))
  done
  echo "$total"
}
idle_wakeups() {
  local before after
  before=$(switches "$1")
  sleep 10
  after=$(switches "$1")
  echo $((after - before))
}

echo "== launch to tray icon ($runs starts)"
"$launch" "$runs" "$app"

echo "== memory and idle wakeups"
memory() {
  echo "RSS $(awk '/VmRSS/ {print $2, $3}' /proc/"$1"/status)," \
    "PSS $(awk '/^Pss:/ {print $2, $3}' /proc/"$1"/smaps_rollup)," \
    "private dirty $(awk '/^Private_Dirty:/ {print $2, $3}' /proc/"$1"/smaps_rollup)," \
    "$(ls /proc/"$1"/task | wc -l) threads"
}
"$app" >/dev/null 2>&1 &
pid=$!
pids+=("$pid")
sleep 2
echo "memory before the first update check: $(memory "$pid")"
sleep 3  # the check runs three seconds after start and loads the TLS library
echo "memory after it: $(memory "$pid")"
echo "wakeups in 10 s idle, off: $(idle_wakeups "$pid")"
# No input devices here: it ends waiting for input access, exit status 3.
"$app" --on >/dev/null || [ $? -eq 3 ]
sleep 1
echo "wakeups in 10 s, waiting for input access (polls once a second): $(idle_wakeups "$pid")"
kill "$pid"
wait "$pid" 2>/dev/null || true

"$fakes" >/dev/null 2>&1 &
pid=$!
pids+=("$pid")
sleep 5
"$fakes" --on >/dev/null
sleep 1
echo "wakeups in 10 s idle, on (fake event tap): $(idle_wakeups "$pid") (status: $("$fakes" --status))"
echo "memory, on: $(memory "$pid")"
kill "$pid"
wait "$pid" 2>/dev/null || true

echo "== /usr/bin/time -v, 6 s of the app"
/usr/bin/time -v timeout -s TERM 6 "$app" 2>&1 >/dev/null | grep -E "Maximum resident|context switches" || true
