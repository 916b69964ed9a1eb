#!/usr/bin/env bash
# unit_verify_test.sh PACKAGE_FILES LOCAL_FILES
# systemd checks both forms of the input service's unit (the package's and the one the
# helper installs): `systemd-analyze verify` must pass without a word, in a scratch root
# that holds the system's own units and a program at the unit's path. Then it prints the
# unit's `systemd-analyze security` exposure (lower is better), for the record.
set -euo pipefail
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is missing (scripts/deps.sh packaging)" >&2; exit 2; }
units=/usr/lib/systemd/system
[ -d "$units" ] || units=/lib/systemd/system
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
for dir in "$@"; do
  unit=$dir/stillhand-inputd.service
  program=$(sed -n 's/^ExecStart=//p' "$unit")
  activation=$(sed -n 's/^Exec=//p' "$dir/io.stillhand.Input.service")
  if [ -z "$program" ] || [ "$program" != "$activation" ]; then
    echo "FAIL: $unit starts '$program', its D-Bus activation '$activation'"
    failures=$((failures + 1))
    continue
  fi
  root=$work/root
  rm -rf "$root"
  mkdir -p "$root/usr/lib/systemd" "$root$(dirname "$program")"
  cp -r "$units" "$root/usr/lib/systemd/system"
  cp "$unit" "$root/usr/lib/systemd/system/"
  cp /bin/true "$root$program"
  out=$(systemd-analyze verify --man=no --root="$root" \
    "$root/usr/lib/systemd/system/stillhand-inputd.service" 2>&1) && status=0 || status=$?
  if [ "$status" -ne 0 ] || [ -n "$out" ]; then
    echo "FAIL: systemd-analyze verify $unit (exit $status):"
    echo "$out"
    failures=$((failures + 1))
  else
    echo "ok: systemd-analyze verify $unit"
  fi
  systemd-analyze security --offline=yes --root="$root" stillhand-inputd.service 2>&1 |
    grep 'Overall exposure level' || true
done
[ "$failures" -eq 0 ]
