#!/usr/bin/env bash
# The compositor's view of an evemu recording (evemu-record's output, header and events):
# boots the kernel tests' qemu guest, replays the recording on a virtual device there, once
# as it is and once through Stillhand's filter, and prints what libinput reports in both runs
# (its debug-events lines) and a summary of each: scroll totals and gestures.
#
#   ./scripts/compositor-view.sh RECORDING
set -euo pipefail
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: $0 RECORDING   (an evemu recording: header and events)" >&2
  exit 2
fi
recording=$(realpath "$1")
cd "$(dirname "$0")/.."
./scripts/deps.sh build kernel >&2
cmake --preset default >/dev/null
cmake --build --preset default --target stillhand-guest stillhand-inputd >&2
# Replayed in real time, twice: the time-out follows the recording's length.
seconds=$(awk '/^E: / { if (first == "") first = $2; last = $2 }
               END { if (first == "") print 0; else printf "%d\n", last - first + 1 }' "$recording")
exec tests/kernel/guest.sh --cache build/default/kernel-cache \
  --guest build/default/tests/kernel/stillhand-guest \
  --helper build/default/bin/stillhand-grant-access \
  --inputd build/default/src/platform/linux/inputd/stillhand-inputd \
  --timeout $((2 * seconds + 300)) -- view "$recording"
