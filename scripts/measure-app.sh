#!/usr/bin/env bash
# Measures the tray app (a benchmark: it reports, nothing passes or fails):
#  - launch to tray icon: spawn until the icon sits drawn in the tray, median of RUNS starts,
#    and the same for a bare Qt tray icon in the same run, as the yardstick;
#  - resident memory before an update check, after it, and after a download, with the app
#    running from a Stillhand.app bundle against a loopback HTTPS server (the e2e test's,
#    with its own authority) that offers a signed release the updater refuses once it has
#    downloaded and unpacked it, so the app stays to be measured;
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
  cmake --build --preset default --target stillhand stillhand-fetch stillhand-with-fakes stillhand-tray-launch \
    stillhand-bare-tray stillhand-measure updater_e2e_test stillhand-release
fi
app=$build/src/app/stillhand
fakes=$build/tests/app_tray/stillhand-with-fakes
launch=$build/bench/stillhand-tray-launch
bare=$build/bench/stillhand-bare-tray
measure=$build/bench/stillhand-measure
fetcher=$build/tests/updater_e2e/updater_e2e_test
release=$build/tools/release/stillhand-release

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
# A session bus that starts none of the machine's services (a desktop's portal or
# notification daemon would otherwise join the measurement).
mkdir "$work/services"
cat >"$work/session.conf" <<EOF
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$work/services</servicedir>
  <policy context="default">
    <allow send_destination="*"/><allow receive_sender="*"/><allow own="*"/>
  </policy>
</busconfig>
EOF
dbus-daemon --config-file="$work/session.conf" --nofork --nopidfile --print-address=3 \
  3>"$work/bus" 2>/dev/null &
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

echo "== launch to tray icon ($runs starts each)"
echo "-- Stillhand"
"$launch" "$runs" "$app"
echo "-- a bare Qt tray icon"
"$launch" "$runs" "$bare"

echo "== memory and idle wakeups"
rss_kb() { awk '/VmRSS/ {print $2}' /proc/"$1"/status; }
# Resident memory against the bare tray icon's of this run, the yardstick (goal: 1.10 at most).
against_bare() { awk -v a="$1" -v b="$bare_rss" 'BEGIN {printf "%.2f times the bare tray icon", a / b}'; }
memory() {
  echo "RSS $(awk '/VmRSS/ {print $2, $3}' /proc/"$1"/status)," \
    "PSS $(awk '/^Pss:/ {print $2, $3}' /proc/"$1"/smaps_rollup)," \
    "private dirty $(awk '/^Private_Dirty:/ {print $2, $3}' /proc/"$1"/smaps_rollup)," \
    "$(ls /proc/"$1"/task | wc -l) threads"
}
"$bare" >/dev/null 2>&1 &
pid=$!
pids+=("$pid")
sleep 5
bare_rss=$(rss_kb "$pid")
echo "memory, a bare Qt tray icon, settled: $(memory "$pid")"
kill "$pid"
wait "$pid" 2>/dev/null || true
"$app" >/dev/null 2>&1 &
pid=$!
pids+=("$pid")
sleep 5
echo "memory, settled (a copy outside a bundle never checks): $(memory "$pid")," \
  "$(against_bare "$(rss_kb "$pid")")"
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

echo "== memory across an update check and a download"
mkdir -p "$work/www/site" "$work/ca" "$work/apps/Stillhand.app"
"$fetcher" --serve "$work/ca" "$work/www" >"$work/server" 2>"$work/server.err" &
pids+=($!)
for _ in $(seq 200); do [ -s "$work/server" ] && break; sleep 0.05; done
base=$(head -1 "$work/server")
public_key=$("$release" keygen --key "$work/key/update.key" 2>/dev/null)
bash scripts/bundle.sh "$build" "$work/dist" >/dev/null
# A genuine signed release 98.0, announced as 99.0: downloaded, verified, unpacked, then
# refused for its version, so the app goes on running.
printf '98.0\n' >"$work/dist/Stillhand.app/version"
(cd "$work/dist" && zip -qryX Stillhand-98.0.zip Stillhand.app)
cp "$work/dist/Stillhand-98.0.zip" "$work/www/"
"$release" sign "$work/dist/Stillhand-98.0.zip" --version 98.0 --url "$base/Stillhand-98.0.zip" \
  --key "$work/key/update.key" | sed 's/"version": "98.0"/"version": "99.0"/' \
  >"$work/www/site/version.json"
# What a check costs in time now that it starts a child: process start, TLS and the request.
fetch_ms=()
for _ in $(seq 10); do
  start=$(date +%s%N)
  "$fetcher" --test-ca "$work/ca/ca.pem" --fetch "$base/site/version.json" 1048576 >/dev/null
  fetch_ms+=($((($(date +%s%N) - start) / 1000000)))
done
echo "feed through a fetch child, 10 runs: $(printf '%s\n' "${fetch_ms[@]}" | sort -n |
  awk '{a[NR] = $1} END {printf "median %d ms, min %d ms, max %d ms", (a[5] + a[6]) / 2, a[1], a[NR]}')"
# The shipped fetch helper's start, to a port where nobody listens.
start=$(date +%s%N)
"$(dirname "$app")/stillhand-fetch" --fetch https://127.0.0.1:1/site/version.json 1048576 >/dev/null 2>&1 || true
echo "stillhand-fetch to a closed port: $((($(date +%s%N) - start) / 1000000)) ms"
cp "$measure" "$work/apps/Stillhand.app/stillhand"
echo "archive: $(du -k "$work/www/Stillhand-98.0.zip" | cut -f1) KiB"
STILLHAND_MEASURE_FEED=$base/site/version.json STILLHAND_MEASURE_KEY=$public_key \
  STILLHAND_MEASURE_FETCHER=$fetcher STILLHAND_MEASURE_CA=$work/ca/ca.pem \
  STILLHAND_MEASURE_INSTALL=3 "$work/apps/Stillhand.app/stillhand" >"$work/measure.log" 2>&1 &
pid=$!
pids+=("$pid")
wait_for_line() {
  for _ in $(seq 600); do grep -qF "$1" "$work/measure.log" && return 0; sleep 0.05; done
  echo "(no \"$1\" within 30 s; the app said: $(cat "$work/measure.log"))"
}
sleep 2
echo "before the check: $(memory "$pid")"
wait_for_line "updater: Stillhand 99.0 is out."
sleep 1
echo "after the check: $(memory "$pid"), $(against_bare "$(rss_kb "$pid")")"
wait_for_line "updater: Couldn't verify the update."
sleep 1
echo "after the download: $(memory "$pid"), $(against_bare "$(rss_kb "$pid")")"
echo "peak of the run: $(awk '/VmHWM/ {print $2, $3}' /proc/"$pid"/status)"
kill "$pid"
wait "$pid" 2>/dev/null || true

echo "== /usr/bin/time -v, 6 s of the app"
/usr/bin/time -v timeout -s TERM 6 "$app" 2>&1 >/dev/null | grep -E "Maximum resident|context switches" || true
