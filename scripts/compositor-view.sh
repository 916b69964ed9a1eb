#!/usr/bin/env bash
# The compositor's view of evemu recordings (evemu-record's output, header and events): boots
# the kernel tests' qemu guest and replays each recording on a virtual device there, read by
# libinput as it is and through Stillhand's filter.
#
#   ./scripts/compositor-view.sh [LIBINPUT OPTION...] RECORDING
#       prints libinput's debug-events lines of both runs and a summary of each
#   ./scripts/compositor-view.sh --compare [LIBINPUT OPTION...] RECORDING...
#       the comparing check, on the guest's instruction-counted clock so that runs repeat:
#       two raw runs must agree, and through the filter libinput must see what it sees
#       without it, less sideways scrolling and swipes (exit status 1 when not)
#
# libinput's options, as libinput debug-events spells them: --set-scroll-method=METHOD (or
# --scroll-method METHOD), --set-click-method=none|clickfinger|buttonareas, --enable-tap,
# --disable-tap, --enable-drag, --disable-drag, --enable-drag-lock, --disable-drag-lock.
# libinput and the filter are told the same: these, over what a recording's
# "# stillhand: libinput-options ..." and "# stillhand: scroll-method NAME" lines name,
# libinput's defaults for the rest.
set -euo pipefail
usage() {
  echo "usage: $0 [LIBINPUT OPTION...] RECORDING" >&2
  echo "       $0 --compare [LIBINPUT OPTION...] RECORDING...   (evemu recordings)" >&2
  exit 2
}
compare=0
options=()
if [ "${1:-}" = "--compare" ]; then
  compare=1
  shift
fi
while [ $# -gt 0 ]; do
  case "$1" in
    --enable-tap | --disable-tap | --enable-drag | --disable-drag | --enable-drag-lock | \
      --disable-drag-lock | --set-click-method=* | --set-scroll-method=*)
      options+=("$1")
      shift
      ;;
    --scroll-method | --set-scroll-method | --set-click-method)
      [ $# -ge 2 ] || usage
      options+=("$1=$2")
      shift 2
      ;;
    --*) usage ;;
    *) break ;;
  esac
done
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
    -- compare "${options[@]}" "${recordings[@]}"
fi
exec "${guest[@]}" --timeout $((2 * seconds + 300)) -- view "${options[@]}" "${recordings[0]}"
