#!/usr/bin/env bash
# deb_install.sh DEB
# Installs the .deb with dpkg, then removes it, as root in a private mount namespace whose
# /etc, /usr and /var are overlays: the machine stays as it was. Checks that the maintainer
# scripts succeed and that removal leaves nothing in /etc or /usr. Exit 77 without root.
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
if out=$(dpkg --force-depends -r stillhand 2>&1); then
  echo "ok: dpkg -r (prerm, postrm) succeeds"
else
  fail "dpkg -r: $out"
fi
after=$(changes)
[ "$after" = "$before" ] && echo "ok: removal leaves nothing in /etc or /usr" ||
  fail "left behind: $(echo $after)"
[ "$failures" -eq 0 ]
