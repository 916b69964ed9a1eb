#!/usr/bin/env bash
# Boots the qemu guest and measures source-to-reader latency there, in one boot: the device
# read directly, a bare grab-read-write forwarder on the service's loop, the input service,
# and the service while the client's main loop is blocked for 2 s mid-stream. Prints
#
#   tap/bare p50 X p99 Y; blocked-main tap/bare p99 Z; dropped N
#
# (the service's figures over the bare forwarder's), after the absolute figures and the
# service's resident memory on stderr. A benchmark, not a test.
#
# The guest runs on the host's clock (TCG), as the service's frames really take their time;
# a busy host shifts frames by milliseconds from run to run, so run it on a quiet machine.
# --icount runs it on an instruction-counted clock instead: a path's time is then the work
# the guest does on it (kernel and programs alike), so runs repeat whatever else the host does,
# but what TCG makes a path pay beyond its instructions is not counted.
set -euo pipefail
cd "$(dirname "$0")/.."
clock=()
case "${1:-}" in
  --icount) clock=(--icount) ;;
  --real-time | "") ;;
  *) echo "usage: latency.sh [--real-time|--icount]" >&2; exit 2 ;;
esac

./scripts/deps.sh build qt gui updater kernel >&2
cmake --preset default >/dev/null
cmake --build --preset default --target stillhand-guest stillhand-inputd >&2
status=0
out=$(tests/kernel/guest.sh --cache build/default/kernel-cache \
  --guest build/default/tests/kernel/stillhand-guest \
  --helper build/default/bin/stillhand-grant-access \
  --inputd build/default/src/inputd/stillhand-inputd \
  --timeout 900 "${clock[@]}" -- latency) || status=$?
grep '^LATENCY ' <<<"$out" >&2 || true
line=$(grep '^LATENCY-LINE ' <<<"$out" | sed 's/^LATENCY-LINE //' || true)
if [ -z "$line" ] || [ "$status" -ne 0 ]; then
  printf '%s\n' "$out" >&2
  echo "latency.sh: the guest did not report (status $status)" >&2
  exit 1
fi
printf '%s\n' "$line"
