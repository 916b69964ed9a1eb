#!/usr/bin/env bash
# deb_install.sh DEB
# Installs the .deb with dpkg, then removes it, as root in a private mount namespace whose
# /etc, /usr and /var are overlays: the machine stays as it was. Checks that the maintainer
# scripts succeed, that `man` shows the pages, that the system bus starts the service from the
# installed files, and that removal ends it and leaves nothing in /etc or /usr. Exit 77
# without root.
set -euo pipefail
deb=$1

if [ -z "${STILLHAND_DEB_TEST_WORK:-}" ]; then
  if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null || ! command -v dpkg >/dev/null; then
    echo "SKIP: installing the .deb needs root, unshare and dpkg"
    exit 77
  fi
  work=$(mktemp -d)
  trap 'rm -rf --one-file-system "$work"' EXIT
  STILLHAND_DEB_TEST_WORK=$work unshare --mount --propagation private bash "$0" "$@" &&
    exit 0 || exit $?
fi

work=$STILLHAND_DEB_TEST_WORK
. "$(dirname "$0")/overlay.sh"
overlay_trees "$work" etc usr var
# Entries added or removed under /etc and /usr (folders that were there before do not count,
# nor the desktop's caches that other packages' triggers rebuild when icons or menu entries
# come and go).
changes() {
  overlay_changes "$work" | grep -v -e '^/usr/share/icons/[^/]*/icon-theme\.cache$' \
    -e '^/usr/share/applications/mimeinfo\.cache$' || true
}

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
before=$(changes)
# The machine's other packages may be older or missing; only our own scripts are judged.
if out=$(dpkg --force-depends -i "$deb" 2>&1); then
  echo "ok: dpkg -i (postinst) succeeds"
else
  fail "dpkg -i: $out"
fi
for file in /usr/libexec/stillhand/stillhand-inputd /usr/lib/systemd/system/stillhand-inputd.service \
  /usr/share/dbus-1/system-services/io.stillhand.Input.service \
  /usr/share/dbus-1/system.d/io.stillhand.Input.conf \
  /usr/share/polkit-1/actions/io.stillhand.Input.policy \
  /usr/lib/udev/rules.d/61-stillhand-clones.rules; do
  [ -f "$file" ] || fail "$file is not installed"
done
# `man` finds both pages where the package put them.
for page in stillhand stillhand-replay; do
  MANPAGER=cat MANWIDTH=80 man "$page" 2>/dev/null | grep -q "^NAME" &&
    echo "ok: man $page" || fail "man $page shows no page"
done

# The service starts by bus activation from the installed files alone: a system bus with the
# machine's own configuration, on a private /run/dbus, reads the package's policy and
# activation file and starts the service, through its launch helper, for a call from an
# ordinary user. (Where systemd runs the bus, it starts the unit instead, from the same file.)
service=/usr/libexec/stillhand/stillhand-inputd
mount -t tmpfs -o mode=0755 stillhand-run-dbus /run/dbus
dbus-daemon --system --nofork --nopidfile >/dev/null 2>&1 &
bus=$!
# The bus and what it started end with the test, whatever happens.
trap 'kill $bus $running 2>/dev/null || true' EXIT
running=
for _ in $(seq 100); do
  [ -S /run/dbus/system_bus_socket ] && break
  sleep 0.1
done
if reply=$(setpriv --reuid=65534 --regid=65534 --clear-groups \
  dbus-send --system --print-reply --reply-timeout=20000 --dest=io.stillhand.Input \
  /io/stillhand/Input org.freedesktop.DBus.Properties.Get string:io.stillhand.Input1 \
  string:Version 2>&1); then
  echo "ok: the bus starts the installed service for an ordinary user"
else
  fail "bus activation: $reply"
fi
running=$(for process in /proc/[0-9]*; do
  if [ "$(readlink "$process/exe" 2>/dev/null || true)" = "$service" ]; then
    echo "${process#/proc/}"
  fi
done)
[ -n "$running" ] || fail "no $service runs after the call"
[[ "$reply" == *"string \"$(dpkg-deb -f "$deb" Version)\""* ]] ||
  fail "the service answered with another version: $reply"

if out=$(dpkg --force-depends -r stillhand 2>&1); then
  echo "ok: dpkg -r (prerm, postrm) succeeds"
else
  fail "dpkg -r: $out"
fi
# Removal ends the service the bus started (no systemd runs here).
for pid in $running; do
  for _ in $(seq 50); do
    [ -e "/proc/$pid" ] || break
    sleep 0.1
  done
  [ -e "/proc/$pid" ] && fail "the service ($pid) still runs after removal"
done
kill "$bus" 2>/dev/null || true
wait "$bus" 2>/dev/null || true
umount /run/dbus

after=$(changes)
[ "$after" = "$before" ] && echo "ok: removal leaves nothing in /etc or /usr" ||
  fail "left behind: $(echo $after)"
[ "$failures" -eq 0 ]
