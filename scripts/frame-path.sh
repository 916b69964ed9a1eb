#!/usr/bin/env bash
# Counts the instructions the input service spends per frame against the bare forwarder's,
# under callgrind (exact and repeatable, unlike time), once with a bus connection attached
# to the loop as the service has it, and prints where the service's go. A benchmark, not a
# test. Arguments: [FRAMES] [wheel|touchpad].
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-20000} kind=${2:-wheel}
./scripts/deps.sh build qt gui updater kernel profile >&2
cmake --preset default >/dev/null
cmake --build --preset default --target stillhand-frame-path >&2
out=$(mktemp -d)
bus_pid=
trap '[ -n "$bus_pid" ] && kill "$bus_pid"; rm -rf "$out"' EXIT
bin=build/default/bench/stillhand-frame-path
# A private bus for the loop's connection, as the system bus is the service's.
exec 3>"$out/bus"
dbus-daemon --session --fork --print-address=1 --print-pid=3 >"$out/address"
exec 3>&-
bus_pid=$(cat "$out/bus")
address=$(cat "$out/address")

# Instructions per frame: a run of FRAMES less a run of none (start-up and exit).
count() {
  local name=$1 n
  shift
  for n in 0 "$frames"; do
    valgrind --tool=callgrind --callgrind-out-file="$out/$name.$n" "$bin" "$1" "$n" "$kind" \
      "${@:2}" >/dev/null 2>&1
  done
  local a b
  a=$(sed -n 's/^summary: //p' "$out/$name.0")
  b=$(sed -n 's/^summary: //p' "$out/$name.$frames")
  echo "FRAME-PATH $kind $name: $(((b - a) / frames)) instructions per frame"
}
count bare bare
count service service
count bare+bus bare "$address"
count service+bus service "$address"
echo "-- the service's, with its bus, by function (self cost, $frames frames):"
callgrind_annotate --inclusive=no "$out/service+bus.$frames" 2>/dev/null |
  sed -n '/^Ir *file:function/,/^$/p' | sed -n '2,25p'
