#!/usr/bin/env bash
# stillhand-replay as a user runs it: output format, --desc, --summary and bad input.
set -u
replay=$1
data=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Untouched input comes out byte for byte, header first so evemu-play can use it.
rec=$data/recordings/one-finger-motion-and-tap.evemu
"$replay" "$rec" >"$tmp/out" || fail "replay exited $?"
head -1 "$tmp/out" | grep -qx '# EVEMU 1.3' || fail "output does not start with an evemu header"
grep -q '^N: Stillhand Test Clickpad$' "$tmp/out" || fail "device name missing from output"
cmp -s <(grep '^E:' "$rec") <(grep '^E:' "$tmp/out") || fail "one-finger events changed"

# The same with the description in its own file.
grep '^E:' "$rec" >"$tmp/events"
"$replay" --desc "$data/devices/clickpad.evemu" "$tmp/events" >"$tmp/out2" || fail "--desc exited $?"
cmp -s "$tmp/out" "$tmp/out2" || fail "--desc output differs from the one-file output"

# The output reads back in, and the drag's sideways travel is gone from it.
"$replay" "$data/recordings/two-finger-horizontal-drag.evemu" >"$tmp/drag" || fail "drag replay"
"$replay" --summary "$tmp/drag" >"$tmp/sum" || fail "summary of the output exited $?"
grep -q 'before: sideways 0.00 mm' "$tmp/sum" || { cat "$tmp/sum"; fail "filtered output still moves sideways"; }
"$replay" --summary "$data/recordings/two-finger-horizontal-drag.evemu" >"$tmp/sum" || fail "summary"
grep -Eq '^frames: [0-9]+ \(pass [0-9]+, strip [0-9]+, drop [0-9]+\)$' "$tmp/sum" || fail "frames line"
grep -q 'after: sideways 0.00 mm' "$tmp/sum" || fail "summary after line"

# What older evemu-record versions wrote (no resolution on A: lines) reads, in libinput's
# assumed units; a resting thumb leaves a two-finger scroll down alone.
"$replay" --summary "$data/recordings/older-evemu-vertical-drag.evemu" >"$tmp/sum" || fail "older evemu: exit $?"
grep -q 'after: sideways 0.00 mm, upright 16.50 mm' "$tmp/sum" || { cat "$tmp/sum"; fail "older evemu travel"; }
"$replay" --summary "$data/recordings/resting-thumb-vertical-scroll.evemu" >"$tmp/sum" || fail "thumb: exit $?"
grep -q 'after: sideways 0.00 mm, upright 16.40 mm' "$tmp/sum" || { cat "$tmp/sum"; fail "resting thumb scroll lost"; }

# libinput record's YAML reads as well.
"$replay" --summary "$data/recordings/libinput-record-two-finger-sideways.yml" >"$tmp/sum" || fail "yaml: exit $?"
grep -q 'after: sideways 0.00 mm' "$tmp/sum" || { cat "$tmp/sum"; fail "yaml sideways travel left"; }
printf 'version: 1\ndevices:\n- node: x\n  evdev:\n    name: "x"\n    id: [1, 2]\n' >"$tmp/bad.yml"

# A pointing stick scrolls by its middle button (libinput's default for it): its sideways
# push goes, its upright one stays. Edge scrolling only where the method says so.
"$replay" --summary "$data/recordings/stick-sideways-then-upright.evemu" >"$tmp/sum" || fail "stick: exit $?"
grep -qx 'scroll method: button' "$tmp/sum" || { cat "$tmp/sum"; fail "stick method"; }
grep -qx 'button-scroll travel after: sideways 0, upright 360 (device units)' "$tmp/sum" ||
  { cat "$tmp/sum"; fail "stick travel"; }
edge=$data/recordings/edge-bottom-scroll.evemu
# The recording names edge scrolling; an option given to the tool wins over it.
"$replay" --set-scroll-method=twofinger "$edge" >"$tmp/out" || fail "edge stroke: exit $?"
cmp -s <(grep '^E:' "$edge") <(grep '^E:' "$tmp/out") || fail "one finger changed under two-finger"
"$replay" --scroll-method edge "$edge" >"$tmp/out" || fail "edge: exit $?"
cmp -s <(grep '^E:' "$edge") <(grep '^E:' "$tmp/out") && fail "the bottom edge still scrolls sideways"
"$replay" --scroll-method sideways "$edge" >/dev/null 2>"$tmp/err"
[ $? -eq 2 ] && grep -q "unknown scroll method sideways" "$tmp/err" || fail "bad scroll method"

# libinput's quirks: the Magic Trackpad's light touches count by touch size under Debian's
# quirks (given as a folder) and not at all without any (an empty folder).
rec=$data/recordings
mt2=$rec/light-two-finger-sideways-magic-trackpad.evemu
mkdir -p "$tmp/noquirks"
if [ -d /usr/share/libinput ]; then
  "$replay" --summary --quirks /usr/share/libinput "$mt2" >"$tmp/sum" || fail "mt2: exit $?"
  grep -qx 'click method: clickfinger' "$tmp/sum" && grep -q '^quirks: \[Apple Magic Trackpad v2' "$tmp/sum" &&
    grep -qx 'multi-finger travel after: sideways 0.00 mm, upright 0.00 mm' "$tmp/sum" ||
    { cat "$tmp/sum"; fail "mt2 with quirks"; }
fi
"$replay" --summary --quirks "$tmp/noquirks" "$mt2" >"$tmp/sum" 2>"$tmp/err" || fail "mt2 bare: exit $?"
grep -q '(pass [0-9]*, strip 0, drop 0)' "$tmp/sum" && grep -q 'no quirks files' "$tmp/err" ||
  { cat "$tmp/sum" "$tmp/err"; fail "mt2 without quirks"; }
# The recording's libinput-options line sets clickfinger; an option given here wins.
low=$rec/clickfinger-low-sideways.evemu
"$replay" --summary --quirks "$tmp/noquirks" "$low" >"$tmp/sum" 2>/dev/null || fail "low: exit $?"
grep -qx 'click method: clickfinger' "$tmp/sum" &&
  grep -q '(pass 5, strip 0, drop 36)' "$tmp/sum" &&
  grep -qx 'multi-finger travel after: sideways 0.00 mm, upright 0.00 mm' "$tmp/sum" ||
  { cat "$tmp/sum"; fail "clickfinger low on the pad"; }
"$replay" --summary --quirks "$tmp/noquirks" --set-click-method=buttonareas --enable-tap "$low" \
  >"$tmp/sum" 2>/dev/null || fail "low areas: exit $?"
grep -qx 'click method: buttonareas' "$tmp/sum" && grep -qx 'tapping: on, drag on, drag lock off' "$tmp/sum" &&
  grep -q '(pass 18, strip 0, drop 23)' "$tmp/sum" ||
  { cat "$tmp/sum"; fail "button areas low on the pad"; }
"$replay" --set-click-method=fingers "$low" >/dev/null 2>"$tmp/err"
[ $? -eq 2 ] && grep -q "unknown click method fingers" "$tmp/err" || fail "bad click method"

# Bad input: a clear message naming file and line, status 2, never a crash.
expect_error() {  # name, file, message part
  "$replay" "$2" >/dev/null 2>"$tmp/err"
  local rc=$?
  [ $rc -eq 2 ] || fail "$1: exit $rc, want 2"
  grep -q -- "$3" "$tmp/err" || { fail "$1: message lacks '$3'"; cat "$tmp/err"; }
}
printf 'N: pad\nI: 0003 0001 0002 0003\nB: 01 00 00 00 00 00 00 00 00\nB: 01 00 00 00 00 00 00 00 00\nE: 1.0 0001 zzzz 1\n' >"$tmp/bad-line"
expect_error "malformed line" "$tmp/bad-line" "bad-line:5: bad event code"
printf 'N: pad\nI: 0003 0001 0002 0003\n' >"$tmp/no-device"
expect_error "no device" "$tmp/no-device" "no-device: the header describes no device"
head -c 2048 "$replay" >"$tmp/binary"
expect_error "binary" "$tmp/binary" "binary:1: "
echo '<html><body>not a recording</body></html>' >"$tmp/page.html"
expect_error "html" "$tmp/page.html" "page.html:1: not an evemu recording"
expect_error "missing file" "$tmp/nope" "nope: No such file"
expect_error "bad yaml" "$tmp/bad.yml" "bad.yml:6: 'id' needs"
"$replay" >/dev/null 2>&1; [ $? -eq 2 ] || fail "no arguments should exit 2"
"$replay" --help | grep -q '^Usage: stillhand-replay' || fail "--help"

checks=25
echo "$((checks - failures)) passed, $failures failed"
[ $failures -eq 0 ]
