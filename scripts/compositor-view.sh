#!/usr/bin/env bash
# The compositor's view of evemu recordings (evemu-record's output, header and events): boots
# the kernel tests' qemu guest and replays each recording on a virtual device there, read by
# libinput as it is and through Stillhand's filter.
#
#   ./scripts/compositor-view.sh [--scroll-method twofinger|edge|button|none] RECORDING
#       prints libinput's debug-events lines of both runs and a summary of each
#   ./scripts/compositor-view.sh --compare RECORDING...
#       the comparing check, on the guest's instruction-counted clock so that runs repeat:
#       two raw runs must agree, and through the filter libinput must see what it sees
#       without it, less sideways scrolling and swipes (exit status 1 when not)
#
# libinput and the filter both read a recording with the scroll method that a line
# "# stillhand: scroll-method NAME" in it names (libinput's default for the device without
# one); --scroll-method overrides it.
set -euo pipefail
usage() {
  echo "usage: $0 [--scroll-method twofinger|edge|button|none] RECORDING" >&2
  echo "       $0 --compare RECORDING...   (evemu recordings: header and events)" >&2
  exit 2
}
compare=0
method=()
if [ "${1:-}" = "--compare" ]; then
  compare=1
  shift
elif [ "${1:-}" = "--scroll-method" ]; then
  case "${2:-}" in
    twofinger | edge | button | none) method=(--scroll-method "$2") ;;
    *) usage ;;
  esac
  shift 2
fi
[ $# -ge 1 ] || usage
[ $compare = 1 ] || [ $# -eq 1 ] || usage
recordings=()
for r in "$@"; do
  [ -f "$r" ] || usage
  recordings+=("$(realpath "$r")")
done
cd "$(dirname "$0")/.."
./scripts/deps.sh build qt gui updater kernel >&2
cmake --preset default >/dev/null
cmake --build --preset default --target stillhand-guest stillhand-inputd >&2
# Replayed in real time, two or three runs each: the time-out follows the recordings' length.
seconds=$(cat "${recordings[@]}" |
  awk '/^E: / { if (first == "" || $2 < first) first = $2; if ($2 > last) last = $2 }
       END { if (first == "") print 0; else printf "%d\n", last - first + 1 }')
guest=(tests/kernel/guest.sh --cache build/default/kernel-cache
  --guest build/default/tests/kernel/stillhand-guest
  --helper build/default/bin/stillhand-grant-access
  --inputd build/default/src/platform/linux/inputd/stillhand-inputd)
if [ $compare = 1 ]; then
  exec "${guest[@]}" --icount --timeout $((3 * seconds + 120 * ${#recordings[@]} + 300)) \
    -- compare "${recordings[@]}"
fi
exec "${guest[@]}" --timeout $((2 * seconds + 300)) -- view "${method[@]}" "${recordings[0]}"
