#!/usr/bin/env bash
# helper_test.sh HELPER LOCAL_FILES SOURCE_DIR
# Runs the access helper for real, as root, under the system's own /bin/sh, in a private
# mount namespace whose /etc and /usr are overlays: whatever it writes lands in a scratch
# folder and the machine stays as it was. It checks what the helper installs, what it
# refuses, that it stops a running older copy, and that stillhand-remove-service leaves
# nothing behind. Needs root (exit 77, skipped, without).
set -euo pipefail
helper=$1 local_files=$2 source_dir=$3

# Outside: a scratch folder, the namespace, and the clean-up once the namespace (and with
# it every mount in it) is gone.
if [ -z "${STILLHAND_HELPER_TEST_WORK:-}" ]; then
  if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null; then
    echo "SKIP: needs root and unshare"
    exit 77
  fi
  work=$(mktemp -d)
  trap 'rm -rf --one-file-system "$work"' EXIT
  STILLHAND_HELPER_TEST_WORK=$work unshare --mount --propagation private bash "$0" "$@" &&
    exit 0 || exit $?
fi

work=$STILLHAND_HELPER_TEST_WORK
. "$(dirname "$0")/overlay.sh"
overlay_trees "$work" etc usr
# What the helper left on the machine: every entry it added or removed under /etc and /usr.
changes() { overlay_changes "$work"; }

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
ok() { echo "ok: $*"; }

libexec=/usr/local/libexec/stillhand
installed=(
  "$libexec/stillhand-inputd" "$libexec/stillhand-remove-service"
  /etc/systemd/system/stillhand-inputd.service
  /usr/local/share/dbus-1/system-services/io.stillhand.Input.service
  /etc/dbus-1/system.d/io.stillhand.Input.conf
  /usr/share/polkit-1/actions/io.stillhand.Input.policy
  /etc/udev/rules.d/61-stillhand-clones.rules)

# A bundle folder: the helper and a stand-in service (a copy of sleep, so a "running old
# copy" can be started from where the helper installs it). EXTRA makes the copies differ.
bundle() {  # bundle DIR [EXTRA]
  mkdir -p "$1"
  cp "$helper" "$1/stillhand-grant-access"
  cp /bin/sleep "$1/stillhand-inputd"
  [ -z "${2:-}" ] || printf '%s' "$2" >>"$1/stillhand-inputd"
  chmod 0755 "$1" "$1/stillhand-grant-access" "$1/stillhand-inputd"
}
remove_all() {
  [ ! -x "$libexec/stillhand-remove-service" ] || "$libexec/stillhand-remove-service" >/dev/null
}

echo "== refusals: nothing is installed"
good=$work/good/Stillhand.app
bundle "$good"
refused() {  # refused WHAT [ENV...] -- set up by the caller; runs the helper in $dir
  local what=$1
  shift
  local out status
  out=$(env -i PATH=/usr/bin:/bin "$@" "$dir/stillhand-grant-access" 2>&1) && status=0 || status=$?
  if [ "$status" = 1 ] && [ -z "$(changes)" ]; then
    ok "refuses $what: $out"
  else
    fail "$what: exit $status, changes: $(changes | tr '\n' ' ') $out"
    remove_all
  fi
}
dir=$work/open/Stillhand.app && bundle "$dir" && chmod 0777 "$dir"
refused "a folder anyone can write to"
dir=$work/sticky-bundle/Stillhand.app && bundle "$dir" && chmod 1777 "$dir"
refused "a folder anyone can write to, even with the sticky bit"
dir=$work/group/Stillhand.app && bundle "$dir" && chmod 0775 "$dir"
refused "a folder its group can write to"
dir=$work/other/Stillhand.app && bundle "$dir" && chown -R 65534:65534 "$dir"
refused "a folder of another user (run by root)"
refused "a folder of another user (run for user 1000)" PKEXEC_UID=1000
dir=$work/mine/Stillhand.app && bundle "$dir" && chown -R 1000:1000 "$dir"
refused "a folder of the invoking user, asked for by someone else" PKEXEC_UID=1001
refused "a user id that is no number" PKEXEC_UID=1000x
dir=$work/writable-service/Stillhand.app && bundle "$dir" && chmod 0666 "$dir/stillhand-inputd"
refused "a service anyone can write to"
dir=$work/linked/Stillhand.app && bundle "$dir" && rm "$dir/stillhand-inputd" &&
  ln -s /bin/sleep "$dir/stillhand-inputd"
refused "a service that is a symbolic link"
dir=$work/none/Stillhand.app && bundle "$dir" && rm "$dir/stillhand-inputd"
refused "a folder without the service"
mkdir -p "$work/unsafe-parent" && chmod 0777 "$work/unsafe-parent"
dir=$work/unsafe-parent/Stillhand.app && bundle "$dir"
refused "a folder inside one anyone can write to"
# An install folder that is a link elsewhere is never followed.
mkdir -p /usr/local/libexec "$work/elsewhere"
ln -s "$work/elsewhere" "$libexec"
out=$(env -i PATH=/usr/bin:/bin "$good/stillhand-grant-access" 2>&1) && status=0 || status=$?
rm "$libexec"
[ -d "$work/usr-lower/local/libexec" ] || rmdir /usr/local/libexec
if [ "$status" = 1 ] && [ -z "$(ls -A "$work/elsewhere")" ] && [ -z "$(changes)" ]; then
  ok "refuses an install folder that is a symbolic link: $out"
else
  fail "a linked install folder: exit $status, through it: $(ls -A "$work/elsewhere" | tr '\n' ' ')"
  remove_all
fi
out=$(env -i PATH=/usr/bin:/bin "$good/stillhand-grant-access" extra 2>&1) && status=0 || status=$?
[ "$status" = 2 ] && [ -z "$(changes)" ] && ok "refuses an argument" ||
  fail "an argument: exit $status $out"

echo "== install from a bundle, under a hostile environment"
# An earlier version's rule, which must go.
mkdir -p /etc/udev/rules.d
echo 'SUBSYSTEM=="misc", KERNEL=="uinput", TAG+="uaccess"' >/etc/udev/rules.d/70-stillhand.rules
evil=$work/evil
mkdir -p "$evil"
for tool in cat chmod chown cp dbus-send id kill mkdir mktemp modprobe mv readlink rm rmdir \
  sleep stat sync systemctl udevadm; do
  printf '#!/bin/sh\ntouch %s/ran-%s\nexit 0\n' "$evil" "$tool" >"$evil/$tool"
  chmod 0755 "$evil/$tool"
done
printf 'touch %s/ran-env\n' "$evil" >"$evil/env.sh"
out=$(env -i PATH="$evil" ENV="$evil/env.sh" BASH_ENV="$evil/env.sh" IFS=/ \
  "$good/stillhand-grant-access" 2>&1) && status=0 || status=$?
[ "$status" = 0 ] && ok "installs as root (exit 0)" || fail "install: exit $status $out"
ran=$(cd "$evil" && ls ran-* 2>/dev/null | tr '\n' ' ') || true
[ -z "$ran" ] && ok "nothing from PATH, ENV or IFS ran" || fail "ran from the environment: $ran"
for file in "${installed[@]}"; do
  [ -f "$file" ] || fail "$file was not installed"
done
cmp -s "$good/stillhand-inputd" "$libexec/stillhand-inputd" || fail "the service is not the bundle's"
[ "$(stat -c '%i' "$good/stillhand-inputd")" != "$(stat -c '%i' "$libexec/stillhand-inputd")" ] ||
  fail "the service is the bundle's file itself, not a copy"
for file in "$libexec" "$libexec/stillhand-inputd" "$libexec/stillhand-remove-service"; do
  [ "$(stat -c '%u:%g %a' "$file")" = "0:0 755" ] || fail "$file is $(stat -c '%u:%g %a' "$file")"
done
for file in "${installed[@]:2}"; do
  [ "$(stat -c '%u:%g %a' "$file")" = "0:0 644" ] || fail "$file is $(stat -c '%u:%g %a' "$file")"
done
# What it installs is exactly what the package ships, but for the program's path.
cmp -s "$local_files/stillhand-inputd.service" /etc/systemd/system/stillhand-inputd.service ||
  fail "the unit differs from the build's"
cmp -s "$local_files/io.stillhand.Input.service" \
  /usr/local/share/dbus-1/system-services/io.stillhand.Input.service ||
  fail "the activation file differs from the build's"
cmp -s "$source_dir/data/dbus/io.stillhand.Input.conf" /etc/dbus-1/system.d/io.stillhand.Input.conf ||
  fail "the bus policy differs from data/dbus"
cmp -s "$source_dir/data/polkit/io.stillhand.Input.policy" \
  /usr/share/polkit-1/actions/io.stillhand.Input.policy || fail "the action differs from data/polkit"
cmp -s "$source_dir/data/udev/61-stillhand-clones.rules" \
  /etc/udev/rules.d/61-stillhand-clones.rules || fail "the clones' rule differs from data/udev"
cmp -s "$source_dir/src/platform/linux/access/stillhand-remove-service.in" \
  "$libexec/stillhand-remove-service" || fail "the remover differs from its source"
[ ! -e /etc/udev/rules.d/70-stillhand.rules ] && ok "the earlier rule is gone" ||
  fail "the earlier rule is still there"
leftovers=$(changes | grep '/\.[^/]*\.[A-Za-z0-9]\{6\}$' || true)
[ -z "$leftovers" ] || fail "temporary files left: $leftovers"

# Another user's program whose path, as `ls -l /proc/*/exe` would print it, holds a line
# naming the decoy's pid as the service, and glob characters: neither it nor the decoy
# may be signalled.
forger_dir=$work/forger/x$'\n'/proc/DECOY/exe' -> '$libexec/stillhand-inputd$'\n''*[0-9]?'
start_forger() {
  /bin/sleep 60 &
  decoy=$!
  local dir=${forger_dir//DECOY/$decoy}
  mkdir -p "$dir"
  chmod -R 0755 "$work/forger"
  cp /bin/sleep "$dir/run"
  setpriv --reuid=65534 --regid=65534 --clear-groups "$dir/run" 60 &
  forger=$!
}
unharmed() {  # unharmed WHAT
  if kill -0 "$decoy" 2>/dev/null && kill -0 "$forger" 2>/dev/null; then
    ok "$1: no other process was signalled"
  else
    fail "$1: another process was signalled"
  fi
  kill "$decoy" "$forger" 2>/dev/null || true
  wait "$decoy" "$forger" 2>/dev/null || true
  rm -rf "$work/forger"
}

echo "== the user's own folder, and a newer copy replacing a running one"
"$libexec/stillhand-inputd" 30 &
old=$!
start_forger
mine=$work/mine/Stillhand.app
chmod 0755 "$work/mine"
[ "$(stat -c %u "$mine")" = 1000 ] || fail "setup: $mine is not user 1000's"
# Newer content; from user 1000's own folder, asked for by user 1000 through pkexec.
cp "$good/stillhand-inputd" "$mine/stillhand-inputd" && printf 'newer' >>"$mine/stillhand-inputd"
out=$(env -i PATH=/usr/bin:/bin PKEXEC_UID=1000 "$mine/stillhand-grant-access" 2>&1) &&
  status=0 || status=$?
[ "$status" = 0 ] && ok "installs from the invoking user's own folder" ||
  fail "the user's own folder: exit $status $out"
cmp -s "$mine/stillhand-inputd" "$libexec/stillhand-inputd" && ok "the newer copy is in place" ||
  fail "the newer copy is not in place"
[ "$(stat -c '%u:%g' "$libexec/stillhand-inputd")" = 0:0 ] || fail "the copy keeps the user's owner"
set +e
wait "$old"
status=$?
set -e
[ "$status" = $((128 + 15)) ] && ok "the running older copy was stopped (SIGTERM)" ||
  fail "the running older copy: exit $status"
unharmed "replacing"
sticky=$work/sticky
mkdir -p "$sticky" && chmod 1777 "$sticky"
bundle "$sticky/Stillhand.app"
env -i PATH=/usr/bin:/bin "$sticky/Stillhand.app/stillhand-grant-access" >/dev/null 2>&1 &&
  ok "installs from a folder inside a sticky one like /tmp" || fail "a folder inside a sticky one"

echo "== removal leaves nothing behind"
"$libexec/stillhand-inputd" 30 &
old=$!
start_forger
echo 'SUBSYSTEM=="misc", KERNEL=="uinput", TAG+="uaccess"' >/etc/udev/rules.d/70-stillhand.rules
out=$(env -i PATH="$evil" "$libexec/stillhand-remove-service" 2>&1) && status=0 || status=$?
[ "$status" = 0 ] && ok "stillhand-remove-service runs" || fail "remove: exit $status $out"
set +e
wait "$old"
status=$?
set -e
[ "$status" = $((128 + 15)) ] && ok "the running copy was stopped" || fail "the running copy: exit $status"
unharmed "removing"
# The udev folder may have been made for the test; all else must be as before.
[ -d "$work/etc-lower/udev/rules.d" ] || rmdir /etc/udev/rules.d /etc/udev 2>/dev/null || true
left=$(changes)
[ -z "$left" ] && ok "nothing is left in /etc or /usr" || fail "left behind: $(echo $left)"
ran=$(cd "$evil" && ls ran-* 2>/dev/null | tr '\n' ' ') || true
[ -z "$ran" ] || fail "ran from the environment: $ran"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the access helper: all checks passed"
